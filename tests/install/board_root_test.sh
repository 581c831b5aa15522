#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages on a board whose maker installed its libKAVRO.so.2 with its
# own installer, not as a Debian package: a throwaway root with a stand-in
# for the maker's library (another board name than the simulated board's)
# in the loader's path and cache.
# - apt installs ./kavroctl_*.deb there with nothing else, although a
#   repository it knows offers kavroctl-simboard (simulated, with apt-get -s);
# - with both packages installed, kavroctl reads the maker's library, and
#   `kavro-sim kavroctl` reads the simulated board: stdout byte for byte,
#   stderr empty, status 0.
set -uo pipefail
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/root.sh"

out=$1 version=$2 cc=$3 source=$4 tool=$5
require_root_tools
require_tool ldconfig libc-bin
arch=$(dpkg --print-architecture)
multiarch=$("$cc" -print-multiarch 2>/dev/null)
[[ -n $multiarch ]] || multiarch=$(gcc -print-multiarch 2>/dev/null) || skip "no multiarch name"
make_scratch
root=$scratch/root
tool_deb=$out/kavroctl_${version}-1_${arch}.deb
sim_deb=$out/kavroctl-simboard_${version}-1_${arch}.deb
[[ -f $tool_deb && -f $sim_deb ]] || die "no packages in $out"

make_root rm readlink systemd-tmpfiles || die "could not make the root"
add_systemd_helpers || die "could not copy deb-systemd-helper into the root"

# The maker's library, as its installer leaves it: in a directory the
# loader searches, in the loader's cache, and unknown to dpkg.
maker_dir=/usr/lib/$multiarch
mkdir -p "$root$maker_dir" "$scratch/maker"
"$cc" -O2 -fPIC -shared -Wl,-soname,libKAVRO.so.2 -I"$source/src" \
  -o "$scratch/maker/libKAVRO.so.2" "$source/bench/null_eapi.c" || die "could not build the maker's stand-in"
cp "$scratch/maker/libKAVRO.so.2" "$root$maker_dir/"
guarded ldconfig -r "$root" || die "ldconfig -r on the root failed"

# --- apt ---------------------------------------------------------------------------
# A repository that offers the simulated board, and apt configured to use
# the root's dpkg database and directories only.
if command -v apt-get >/dev/null && command -v dpkg-scanpackages >/dev/null; then
  repository=$scratch/repository
  mkdir -p "$repository" "$root"/etc/apt/{apt.conf.d,preferences.d} "$root"/var/lib/apt/lists/partial \
    "$root"/var/cache/apt/archives/partial
  cp "$sim_deb" "$repository/"
  (cd "$repository" && dpkg-scanpackages . >Packages 2>/dev/null) || die "dpkg-scanpackages failed"
  cat >"$root/etc/apt/apt.conf" <<CONFIG
Dir "$root/";
Dir::State::status "$root/var/lib/dpkg/status";
APT::Sandbox::User "root";
APT::Architecture "$arch";
CONFIG
  echo "deb [trusted=yes] file:$repository ./" >"$root/etc/apt/sources.list"
  export APT_CONFIG=$root/etc/apt/apt.conf TMPDIR=$root/tmp
  guarded apt-get -q update >"$scratch/apt-update.log" 2>&1 || die "apt-get update:\n$(cat "$scratch/apt-update.log")"
  guarded apt-get -s install "$tool_deb" >"$scratch/apt.log" 2>&1
  status=$?
  ((status == 0)) || fail "apt-get install ./kavroctl_*.deb: status $status:\n$(cat "$scratch/apt.log")"
  installs=$(sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$scratch/apt.log")
  [[ $installs == kavroctl ]] ||
    fail "apt-get install ./kavroctl_*.deb installs '$(echo $installs)', not kavroctl alone:\n$(cat "$scratch/apt.log")"
  unset APT_CONFIG TMPDIR
elif [[ ${CI:-} == true ]]; then
  fail "apt-get or dpkg-scanpackages is missing under CI: install apt and dpkg-dev"
else
  echo "SKIP (needs apt-get and dpkg-scanpackages): the apt installation"
fi

# --- both packages installed ------------------------------------------------------------
root_dpkg -i "$tool_deb" "$sim_deb" >"$scratch/dpkg.log" 2>&1 || die "dpkg -i:\n$(cat "$scratch/dpkg.log")"

# What each library prints, byte for byte, from the build tree's tool.
unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE
export KAVRO_SIM_STATE=$scratch/gpio-state
LD_LIBRARY_PATH=$scratch/maker timeout 10 "$tool" --board >"$scratch/maker.out"
timeout 10 "$tool" --board >"$scratch/simulated.out"
printf 'NULL-BOARD\n' >"$scratch/maker-name.out"
printf 'KV-3200\n' >"$scratch/simulated-name.out"
cmp -s "$scratch/maker.out" "$scratch/simulated.out" && die "the maker's stand-in reads as the simulated board"

# command in the root | the file of what it must print
cases=(
  "/usr/bin/kavroctl --board|maker.out"
  "/usr/bin/kavroctl --board board_name|maker-name.out"
  "/usr/bin/kavro-sim /usr/bin/kavroctl --board|simulated.out"
  "/usr/bin/kavro-sim /usr/bin/kavroctl --board board_name|simulated-name.out"
)
for entry in "${cases[@]}"; do
  read -ra command <<<"${entry%%|*}"
  expected=$scratch/${entry#*|}
  guarded timeout 10 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin KAVRO_SIM_STATE=/tmp/gpio-state \
    chroot "$root" "${command[@]}" \
    >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
  ((status == 0)) || fail "${entry%%|*}: status $status"
  [[ -s $scratch/stderr ]] && fail "${entry%%|*}: stderr: $(cat "$scratch/stderr")"
  cmp -s "$scratch/stdout" "$expected" ||
    fail "${entry%%|*}: printed '$(cat "$scratch/stdout")', expected '$(cat "$expected")'"
done

finish_checks
