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
set(kavroctl_man_source "${PROJECT_SOURCE_DIR}/doc/kavroctl.1")
set(kavroctl_man_page "${PROJECT_BINARY_DIR}/doc/kavroctl.1.gz")
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  add_custom_command(
    OUTPUT "${kavroctl_man_page}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/doc"
    COMMAND "${GZIP_PROGRAM}" -9 -n -c "${kavroctl_man_source}" > "${kavroctl_man_page}"
    DEPENDS "${kavroctl_man_source}"
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(kavroctl_man_page ALL DEPENDS "${kavroctl_man_page}")
else()
  set(kavroctl_man_page "${kavroctl_man_source}")
endif()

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
  # How to describe a board, inject faults and read the trace.
  install(FILES "${PROJECT_SOURCE_DIR}/simboard/README.md"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/kavroctl-simboard"
    COMPONENT simboard EXCLUDE_FROM_ALL)
endif()

# ---------------------------------------------------------------------------
# Debian packages. Each package is a group of two components: the files of
# a plain install, and the files that only a Debian package carries (its
# changelog), which a plain install leaves out.
#   kavroctl           components tool and tool_debian
#   kavroctl-simboard  components simboard and simboard_debian

set(KAVROCTL_PACKAGE_MAINTAINER "kavroctl maintainers <kavroctl@example.org>" CACHE STRING
    "Maintainer written into the packages: name <address>")
# The day this version was released; it dates the packages' changelogs, so
# that building the same version twice gives the same packages.
set(kavroctl_release_date "Tue, 22 Dec 2026 00:00:00 +0000")

set(kavroctl_debian_dir "${PROJECT_BINARY_DIR}/debian")

# A changelog of one entry for the package ${package}, in component
# ${component}, compressed as Debian requires.
function(kavroctl_debian_changelog package component)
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
kavroctl_debian_changelog(kavroctl tool_debian)
if(TARGET kavro_sim)
  list(APPEND CPACK_COMPONENTS_ALL simboard simboard_debian)
  kavroctl_debian_changelog(kavroctl-simboard simboard_debian)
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
# The loader's cache is refreshed through dpkg's trigger. CPack's scripts
# for a package with shlibs call ldconfig as well; lintian warns about that
# (maintscript-calls-ldconfig), which is harmless.
file(CONFIGURE OUTPUT "${kavroctl_debian_dir}/kavroctl-simboard/triggers"
     CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_SIMBOARD_PACKAGE_CONTROL_EXTRA "${kavroctl_debian_dir}/kavroctl-simboard/triggers")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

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
  elseif(KAVRO_LIBRARY)
    get_filename_component(maker_library_dir "${KAVRO_LIBRARY}" DIRECTORY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${maker_library_dir}")
  endif()
else()
  set(CPACK_DEBIAN_KAVROCTL_PACKAGE_DEPENDS "libc6, ${kavroctl_library_package}")
  set(CPACK_DEBIAN_SIMBOARD_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
