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
# debian/ makes one Debian package of each.

include(GNUInstallDirs)

# Debian ships manual pages compressed, with no time stamp in the gzip header.
find_program(GZIP_PROGRAM gzip)
# The page to install for `source`, in `page_variable`: compressed when gzip is there.
function(kavroctl_manual_page source page_variable)
  get_filename_component(name "${source}" NAME)
  # The page's date and version are the release's.
  set(configured "${PROJECT_BINARY_DIR}/man/${name}")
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
kavroctl_manual_page("${PROJECT_SOURCE_DIR}/man/kavroctl.1" kavroctl_man_page)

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
# install prefix, unless systemd names an absolute directory of its own.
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

# The systemd units name the installed tool by its path in the configured
# prefix (CMAKE_INSTALL_PREFIX when configuring): an install under another
# prefix (--prefix) or below DESTDIR still names the tool where the
# configured prefix puts it.
set(KAVROCTL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
foreach(unit kavroctl-metrics.service kavroctl-metrics.timer kavroctl-gpio-watch@.service
    kavroctl-gpio-watch@.timer)
  configure_file("${PROJECT_SOURCE_DIR}/systemd/${unit}" "${PROJECT_BINARY_DIR}/systemd/${unit}" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/systemd/${unit}"
    DESTINATION "${KAVROCTL_SYSTEMD_UNIT_DIR}" COMPONENT tool)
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
  # kavro-sim names the library's directory from its own.
  file(RELATIVE_PATH KAVRO_SIM_LIBDIR_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
       "${CMAKE_INSTALL_PREFIX}/${kavro_sim_libdir}")
  configure_file("${PROJECT_SOURCE_DIR}/simboard/kavro-sim.in" "${PROJECT_BINARY_DIR}/simboard/kavro-sim" @ONLY)
  install(PROGRAMS "${PROJECT_BINARY_DIR}/simboard/kavro-sim"
    DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT simboard EXCLUDE_FROM_ALL)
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
