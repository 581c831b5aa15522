# SPDX-License-Identifier: Apache-2.0
# Installation and packages.
#
# Two install components:
#   tool      kavroctl, its manual page, its bash completion, its systemd
#             units and tmpfiles.d file, and its documentation with the
#             alert rules; what a plain `cmake --install` puts in place.
#   simboard  the simulated board's libKAVRO.so.2, in a directory of its
#             own that the loader does not search, and kavro-sim, which runs
#             a command on it. Off by default: only
#             `cmake --install <build> --component simboard` installs it.
#             Even then the tool loads the maker's library, never the
#             simulation, unless it is started through kavro-sim.
# `cpack -G DEB` makes one package of each.

include(GNUInstallDirs)

# Debian ships manual pages compressed, with no time stamp in the gzip header.
find_program(GZIP_PROGRAM gzip)
# The page to install for `source`, in `page_variable`: compressed when gzip is there.
function(kavroctl_manual_page source page_variable)
  get_filename_component(name "${source}" NAME)
  # The page's date and version are the release's.
  set(configured "${PROJECT_BINARY_DIR}/doc/${name}")
  configure_file("${source}" "${configured}" @ONLY)
  if(NOT GZIP_PROGRAM)
    set(${page_variable} "${configured}" PARENT_SCOPE)
    return()
  endif()
  set(page "${configured}.gz")
  add_custom_command(
    OUTPUT "${page}"
    COMMAND "${GZIP_PROGRAM}" -9 -n -c "${configured}" > "${page}"
    DEPENDS "${configured}"
    COMMENT "Compressing the manual page ${name}"
    VERBATIM)
  string(REPLACE "." "_" target "man_${name}")
  add_custom_target(${target} ALL DEPENDS "${page}")
  set(${page_variable} "${page}" PARENT_SCOPE)
endfunction()
kavroctl_manual_page("${PROJECT_SOURCE_DIR}/doc/kavroctl.1" kavroctl_man_page)

install(TARGETS kavroctl
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
# The installed tool carries no RUNPATH: it runs against the libKAVRO.so.2
# that the loader finds, never against one left in the build tree.
install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kavroctl\")"
  COMPONENT tool)
install(FILES "${kavroctl_man_page}"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/completion/kavroctl"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" COMPONENT tool)

# Where systemd looks for units and tmpfiles.d files, as its pkg-config
# file says, with the install prefix for its prefixes, so that a prefixed
# or staged install never writes outside its prefix; systemd's usual
# layout where there is no pkg-config or no systemd.pc. Relative to the
# install prefix (cpack installs under another prefix than cmake
# --install), unless systemd names an absolute directory of its own.
function(kavroctl_systemd_dir pc_variable fallback variable)
  set(dir "${fallback}")
  find_program(KAVROCTL_PKG_CONFIG pkg-config)
  if(KAVROCTL_PKG_CONFIG)
    execute_process(
      COMMAND "${KAVROCTL_PKG_CONFIG}" --define-variable=prefix=/@prefix@
              --define-variable=root_prefix=/@prefix@ --define-variable=rootprefix=/@prefix@
              "--variable=${pc_variable}" systemd
      RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND found MATCHES "^/@prefix@/(.+)$")
      set(dir "${CMAKE_MATCH_1}")
    elseif(status EQUAL 0 AND found MATCHES "^/")
      set(dir "${found}")
    endif()
  endif()
  set(${variable} "${dir}" PARENT_SCOPE)
endfunction()
kavroctl_systemd_dir(systemdsystemunitdir lib/systemd/system kavroctl_unit_dir)
kavroctl_systemd_dir(tmpfiles_dir lib/tmpfiles.d kavroctl_tmpfiles_dir)
set(KAVROCTL_SYSTEMD_UNIT_DIR "${kavroctl_unit_dir}" CACHE STRING
    "Where the systemd units go, relative to the install prefix unless absolute")
set(KAVROCTL_TMPFILES_DIR "${kavroctl_tmpfiles_dir}" CACHE STRING
    "Where the tmpfiles.d file goes, relative to the install prefix unless absolute")
if(IS_ABSOLUTE "${KAVROCTL_SYSTEMD_UNIT_DIR}")
  set(kavroctl_unit_destination "${KAVROCTL_SYSTEMD_UNIT_DIR}")
else()
  set(kavroctl_unit_destination "\${CMAKE_INSTALL_PREFIX}/${KAVROCTL_SYSTEMD_UNIT_DIR}")
endif()

# The systemd units name the installed tool by its path, which is known only
# when installing (cpack installs under another prefix than cmake --install),
# so @KAVROCTL_BINDIR@ in them is filled in then.
foreach(unit kavroctl-metrics.service kavroctl-metrics.timer kavroctl-gpio-watch@.service
    kavroctl-gpio-watch@.timer)
  install(CODE "
    set(KAVROCTL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/systemd/${unit}\"
                   \"${PROJECT_BINARY_DIR}/systemd/\${CMAKE_INSTALL_PREFIX}/${unit}\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/systemd/\${CMAKE_INSTALL_PREFIX}/${unit}\"
         DESTINATION \"${kavroctl_unit_destination}\")"
    COMPONENT tool)
endforeach()
# The runtime directory of the readings, made at boot.
install(FILES "${PROJECT_SOURCE_DIR}/systemd/kavroctl.tmpfiles"
  DESTINATION "${KAVROCTL_TMPFILES_DIR}" RENAME kavroctl.conf COMPONENT tool)
# The README, the fleet guide and the alert rules, to be copied into
# Prometheus's rule files on the server.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/prometheus/kavro-alerts.yml"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT tool)
# The runbook beside the fleet guide: the alerts' runbook_url and the
# guide point at it.
install(FILES "${PROJECT_SOURCE_DIR}/docs/fleet.md" "${PROJECT_SOURCE_DIR}/docs/runbook.md"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs" COMPONENT tool)

# Where the simulated board's library goes: a directory of its own, below
# the library directory, which the loader does not search by default and
# which no ld.so.conf.d file names.
set(kavro_sim_libdir "${CMAKE_INSTALL_LIBDIR}/kavroctl-simboard")
if(TARGET kavro_sim)
  # The run-time library only: no libKAVRO.so link for building against it.
  install(TARGETS kavro_sim
    LIBRARY DESTINATION "${kavro_sim_libdir}" COMPONENT simboard NAMELINK_SKIP
    EXCLUDE_FROM_ALL)
  install(TARGETS kavro_sim_input
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT simboard EXCLUDE_FROM_ALL)
  # kavro-sim names the library's directory, known only when installing.
  install(CODE "
    set(KAVRO_SIM_LIBDIR \"\${CMAKE_INSTALL_PREFIX}/${kavro_sim_libdir}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/simboard/kavro-sim.in\"
                   \"${PROJECT_BINARY_DIR}/simboard/\${CMAKE_INSTALL_PREFIX}/kavro-sim\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/simboard/\${CMAKE_INSTALL_PREFIX}/kavro-sim\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)"
    COMPONENT simboard EXCLUDE_FROM_ALL)
  foreach(page kavro-sim-input.1 kavro-sim.1)
    string(REPLACE "." "_" variable "${page}")
    kavroctl_manual_page("${PROJECT_SOURCE_DIR}/simboard/${page}" ${variable})
    install(FILES "${${variable}}"
      DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT simboard EXCLUDE_FROM_ALL)
  endforeach()
  # How to describe a board, inject faults and read the trace, and the
  # status words that README names, as a C header beside it.
  install(FILES "${PROJECT_SOURCE_DIR}/simboard/README.md" "${PROJECT_SOURCE_DIR}/simboard/sim_status.h"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/kavroctl-simboard"
    COMPONENT simboard EXCLUDE_FROM_ALL)
endif()

# ---------------------------------------------------------------------------
# Debian packages. Each package is a group of two components: the files of
# a plain install, and the files that only a Debian package carries (its
# changelog, copyright and lintian overrides, and kavroctl's link in
# node_exporter's directory), which a plain install leaves out.
#   kavroctl           components tool and tool_debian
#   kavroctl-simboard  components simboard and simboard_debian

set(KAVROCTL_PACKAGE_MAINTAINER "kavroctl maintainers <kavroctl@example.org>" CACHE STRING
    "Maintainer written into the packages: name <address>")
# The day this version was released; it dates the packages' changelogs, so
# that building the same version twice gives the same packages.
# The release's day as a changelog writes it: "Tue, 22 Dec 2026 00:00:00 +0000".
function(kavroctl_changelog_date iso_date variable)
  if(NOT iso_date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "KAVROCTL_RELEASE_DATE must be YYYY-MM-DD, not '${iso_date}'")
  endif()
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  # Days since 1970-01-01, a Thursday, by the civil calendar's rule: the
  # year counted from March, so that a leap day ends it.
  if(month LESS_EQUAL 2)
    math(EXPR shifted_year "${year} - 1")
    math(EXPR shifted_month "${month} + 9")
  else()
    set(shifted_year ${year})
    math(EXPR shifted_month "${month} - 3")
  endif()
  math(EXPR era "${shifted_year} / 400")
  math(EXPR year_of_era "${shifted_year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR weekday "(${days} + 4) % 7")
  list(GET kavroctl_weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  list(GET kavroctl_months ${month_index} month_name)
  set(${variable} "${weekday_name}, ${CMAKE_MATCH_3} ${month_name} ${CMAKE_MATCH_1} 00:00:00 +0000" PARENT_SCOPE)
endfunction()
set(kavroctl_weekdays Sun Mon Tue Wed Thu Fri Sat)
set(kavroctl_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
kavroctl_changelog_date("${KAVROCTL_RELEASE_DATE}" kavroctl_release_date)

set(kavroctl_debian_dir "${PROJECT_BINARY_DIR}/debian")

# The files every package carries in component ${component}: its
# changelog, compressed as Debian requires, its copyright (one licence for
# the whole project) and lintian's overrides, each with its reason.
function(kavroctl_debian_files package component)
  set(text "${kavroctl_debian_dir}/${package}/changelog.Debian")
  file(CONFIGURE OUTPUT "${text}" CONTENT
"${package} (${PROJECT_VERSION}-1) unstable; urgency=medium

  * Release ${PROJECT_VERSION} of kavroctl.

 -- ${KAVROCTL_PACKAGE_MAINTAINER}  ${kavroctl_release_date}
")
  if(GZIP_PROGRAM)
    add_custom_command(
      OUTPUT "${text}.gz"
      COMMAND "${GZIP_PROGRAM}" -9 -n -f -k "${text}"
      DEPENDS "${text}"
      VERBATIM)
    add_custom_target(${component}_changelog ALL DEPENDS "${text}.gz")
    set(text "${text}.gz")
  endif()
  install(FILES "${text}"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" RENAME changelog.Debian.gz
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian/${package}"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

set(CPACK_PACKAGE_NAME "kavroctl")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "kavroctl")
set(CPACK_PACKAGE_CONTACT "${KAVROCTL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_TOOL_GROUP kavroctl)
set(CPACK_COMPONENT_TOOL_DEBIAN_GROUP kavroctl)
set(CPACK_COMPONENT_SIMBOARD_GROUP simboard)
set(CPACK_COMPONENT_SIMBOARD_DEBIAN_GROUP simboard)
set(CPACK_COMPONENTS_ALL tool tool_debian)
kavroctl_debian_files(kavroctl tool_debian)
if(TARGET kavro_sim)
  list(APPEND CPACK_COMPONENTS_ALL simboard simboard_debian)
  kavroctl_debian_files(kavroctl-simboard simboard_debian)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What the packages state is written here, never found by a scan of the
# machine that builds them: dpkg-shlibdeps names the package that owns the
# libKAVRO.so.2 it finds, so a build where the simulated board (or any
# package of such a library) was installed would make kavroctl depend on
# it, and apt would install the simulation on a real board.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# The C library, from the newest symbol versions the binaries need (the
# check install.PackageContents reads them from the packaged files):
# kavroctl _dl_find_object@GLIBC_2.35, which the unwinder of the C++
# run-time linked into it calls; kavro-sim-input __libc_start_main@GLIBC_2.34.
set(kavroctl_libc_depends "libc6 (>= 2.35)")
set(kavroctl_simboard_libc_depends "libc6 (>= 2.34)")

# kavroctl needs a libKAVRO.so.2 too, but cannot depend on it: board makers
# install theirs with their own installers, not as a Debian package, and no
# package name stands for all of them. Its description says so. It
# recommends node_exporter, whose textfile directory its timer serves, and
# suggests the simulated board, to try it without a board; apt installs
# what a package suggests only when asked to.
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_NAME "kavroctl")
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_DEPENDS "${kavroctl_libc_depends}")
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_RECOMMENDS "prometheus-node-exporter")
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_SUGGESTS "kavroctl-simboard")
set(CPACK_DEBIAN_KAVROCTL_DESCRIPTION
"board identity, sensors and GPIO of embedded boards
kavroctl prints an embedded board's identity, its hardware-monitor
readings and its GPIO state, and sets its GPIO pins, through the board
maker's EAPI library libKAVRO.so.2. That library is not in this package
and no package dependency names it: install it with the maker's
installer. kavroctl-simboard simulates a board to try the tool without
one. The package holds the tool, its manual page, its bash completion, a
systemd timer that writes the board's readings for node_exporter's
textfile collector, a unit that logs the changes of a GPIO pin, and
alert rules for Prometheus.")

# The maintainer scripts, as debhelper would write them for the units and
# the tmpfiles.d file; cpack writes none of its own.
foreach(script postinst prerm postrm)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/kavroctl.${script}"
                 "${kavroctl_debian_dir}/kavroctl/${script}" COPYONLY)
  list(APPEND CPACK_DEBIAN_KAVROCTL_PACKAGE_CONTROL_EXTRA "${kavroctl_debian_dir}/kavroctl/${script}")
endforeach()

# node_exporter reads kavro.prom through this link in its textfile
# directory; the file itself lies on a tmpfs (systemd/kavroctl.tmpfiles).
# A package file, so that dpkg removes it with the package. The link is
# absolute, as links between top-level directories are in Debian.
file(MAKE_DIRECTORY "${kavroctl_debian_dir}/links")
file(CREATE_LINK /run/kavroctl/kavro.prom "${kavroctl_debian_dir}/links/kavro.prom" SYMBOLIC)
install(FILES "${kavroctl_debian_dir}/links/kavro.prom"
  DESTINATION "/var/lib/prometheus/node-exporter" COMPONENT tool_debian EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_SIMBOARD_PACKAGE_NAME "kavroctl-simboard")
set(CPACK_DEBIAN_SIMBOARD_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_SIMBOARD_PACKAGE_DEPENDS "${kavroctl_simboard_libc_depends}")
set(CPACK_DEBIAN_SIMBOARD_DESCRIPTION
"simulated board for kavroctl (libKAVRO.so.2 stand-in)
A libKAVRO.so.2 of kavroctl's own that simulates a complete board, for
trying and testing kavroctl without the board or its maker's library.
It lies in a directory of its own that the loader does not search, so
that it never takes the place of the maker's library: run kavroctl on it
with kavro-sim, as in kavro-sim kavroctl --board. The environment
variables KAVRO_SIM_BOARD, KAVRO_SIM_STATE and KAVRO_SIM_TRACE describe
another board, keep its GPIO state and trace its calls; kavro-sim-input
drives its input pins.")

include(CPack)
