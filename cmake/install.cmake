# SPDX-License-Identifier: Apache-2.0
# Installation and packages.
#
# Two install components:
#   tool      kavroctl, its manual page and its bash completion; what a
#             plain `cmake --install` puts in place.
#   simboard  the simulated board's libKAVRO.so.2. Off by default: only
#             `cmake --install <build> --component simboard` installs it, so
#             that installing kavroctl never puts a simulated board in place
#             of the maker's library.
# `cpack -G DEB` makes one package of each.

include(GNUInstallDirs)

# Debian ships manual pages compressed, with no time stamp in the gzip header.
find_program(GZIP_PROGRAM gzip)
# The page to install for `source`, in `page_variable`: compressed when gzip is there.
function(kavroctl_manual_page source page_variable)
  get_filename_component(name "${source}" NAME)
  if(NOT GZIP_PROGRAM)
    set(${page_variable} "${source}" PARENT_SCOPE)
    return()
  endif()
  set(page "${PROJECT_BINARY_DIR}/doc/${name}.gz")
  add_custom_command(
    OUTPUT "${page}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/doc"
    COMMAND "${GZIP_PROGRAM}" -9 -n -c "${source}" > "${page}"
    DEPENDS "${source}"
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

# The systemd units name the installed tool by its path, which is known only
# when installing (cpack installs under another prefix than cmake --install),
# so @KAVROCTL_BINDIR@ in them is filled in then.
foreach(unit kavroctl-metrics.service kavroctl-metrics.timer kavroctl-gpio-watch@.service)
  install(CODE "
    set(KAVROCTL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/systemd/${unit}\"
                   \"${PROJECT_BINARY_DIR}/systemd/\${CMAKE_INSTALL_PREFIX}/${unit}\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/systemd/\${CMAKE_INSTALL_PREFIX}/${unit}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")"
    COMPONENT tool)
endforeach()
# Alert rules for the metrics, to be copied into Prometheus's rule files.
install(FILES "${PROJECT_SOURCE_DIR}/prometheus/kavro-alerts.yml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/kavroctl" COMPONENT tool)

if(TARGET kavro_sim)
  # The run-time library only: no libKAVRO.so link for building against it.
  install(TARGETS kavro_sim
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT simboard NAMELINK_SKIP
    EXCLUDE_FROM_ALL)
  install(TARGETS kavro_sim_input
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT simboard EXCLUDE_FROM_ALL)
  kavroctl_manual_page("${PROJECT_SOURCE_DIR}/simboard/kavro-sim-input.1" sim_input_man_page)
  install(FILES "${sim_input_man_page}"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT simboard EXCLUDE_FROM_ALL)
  # How to describe a board, inject faults and read the trace, and the
  # status words that README names, as a C header beside it.
  install(FILES "${PROJECT_SOURCE_DIR}/simboard/README.md" "${PROJECT_SOURCE_DIR}/simboard/sim_status.h"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/kavroctl-simboard"
    COMPONENT simboard EXCLUDE_FROM_ALL)
endif()

# ---------------------------------------------------------------------------
# Debian packages. Each package is a group of two components: the files of
# a plain install, and the files that only a Debian package carries (its
# changelog, copyright and lintian overrides), which a plain install leaves out.
#   kavroctl           components tool and tool_debian
#   kavroctl-simboard  components simboard and simboard_debian

set(KAVROCTL_PACKAGE_MAINTAINER "kavroctl maintainers <kavroctl@example.org>" CACHE STRING
    "Maintainer written into the packages: name <address>")
# The day this version was released; it dates the packages' changelogs, so
# that building the same version twice gives the same packages.
set(kavroctl_release_date "Tue, 22 Dec 2026 00:00:00 +0000")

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

# Every package that installs libKAVRO.so.2, the maker's or the simulated
# board, provides this name; kavroctl depends on it.
set(kavroctl_library_package "libkavro2")

# The C++ run-time is linked into kavroctl, so it needs only the C library
# besides libKAVRO.so.2.
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_NAME "kavroctl")
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_KAVROCTL_PACKAGE_DEPENDS "${kavroctl_library_package}")
set(CPACK_DEBIAN_KAVROCTL_DESCRIPTION
"board identity, sensors and GPIO of embedded boards
kavroctl prints an embedded board's identity, its hardware-monitor
readings and its GPIO state, and sets its GPIO pins, through the board
maker's EAPI library libKAVRO.so.2, which this package does not contain:
install the maker's library, or kavroctl-simboard to try the tool on a
simulated board. The package holds the tool, its manual page and its
bash completion.")

set(CPACK_DEBIAN_SIMBOARD_PACKAGE_NAME "kavroctl-simboard")
set(CPACK_DEBIAN_SIMBOARD_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_SIMBOARD_PACKAGE_PROVIDES "${kavroctl_library_package}")
set(CPACK_DEBIAN_SIMBOARD_DESCRIPTION
"simulated board for kavroctl (libKAVRO.so.2 stand-in)
A libKAVRO.so.2 of kavroctl's own that simulates a complete board, for
trying and testing kavroctl without the board or its maker's library.
The environment variables KAVRO_SIM_BOARD, KAVRO_SIM_STATE and
KAVRO_SIM_TRACE describe another board, keep its GPIO state and trace its
calls. Do not install it on a real board: it takes the place of the
maker's library.")
# The loader's cache is refreshed through dpkg's trigger, on install and on
# removal alike, and the package needs no maintainer script. CPack adds
# postinst and postrm scripts calling ldconfig to any package in which its
# scan of the files finds a library, so the scan is left off for this
# package: its shlibs file is written here, and its dependency on the C
# library is found when cpack runs (packaging/cpack_project_config.cmake).
set(kavroctl_simboard_control "${kavroctl_debian_dir}/kavroctl-simboard")
file(CONFIGURE OUTPUT "${kavroctl_simboard_control}/triggers"
     CONTENT "activate-noawait ldconfig\n")
file(CONFIGURE OUTPUT "${kavroctl_simboard_control}/shlibs"
     CONTENT "libKAVRO 2 kavroctl-simboard (>= ${PROJECT_VERSION}-1)\n")
set(CPACK_DEBIAN_SIMBOARD_PACKAGE_CONTROL_EXTRA
    "${kavroctl_simboard_control}/triggers;${kavroctl_simboard_control}/shlibs")
set(CPACK_DEBIAN_SIMBOARD_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# dpkg-shlibdeps finds the C library version the tool needs; it is shown
# where the libKAVRO.so.2 of the build lies (the simulated board's, or the
# maker's that KAVROCTL_USE_MAKER_LIBRARY found).
# It needs the file program too; without either, the C library is named
# without a version.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
find_program(FILE_PROGRAM file)
if(DPKG_SHLIBDEPS_PROGRAM AND FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET kavro_sim)
    get_target_property(kavro_sim_build_dir kavro_sim BINARY_DIR)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${kavro_sim_build_dir}")
    set(CPACK_KAVROCTL_SHLIBDEPS "${DPKG_SHLIBDEPS_PROGRAM}")
    set(CPACK_KAVROCTL_SIMBOARD_LIBRARY "${kavro_sim_build_dir}/libKAVRO.so.2")
    set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake")
  elseif(KAVRO_LIBRARY)
    get_filename_component(maker_library_dir "${KAVRO_LIBRARY}" DIRECTORY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${maker_library_dir}")
  endif()
else()
  set(CPACK_DEBIAN_KAVROCTL_PACKAGE_DEPENDS "libc6, ${kavroctl_library_package}")
  set(CPACK_DEBIAN_SIMBOARD_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
