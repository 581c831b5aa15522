# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it makes the packages, once the build is done.
#
# The simulated board's package is made without CPack's scan of its files
# (see cmake/install.cmake), so its dependency on the C library is found
# here, by dpkg-shlibdeps on the built library, as the scan would.

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_KAVROCTL_SHLIBDEPS AND CPACK_KAVROCTL_SIMBOARD_LIBRARY)
  # dpkg-shlibdeps wants a debian/control below its working directory.
  string(RANDOM LENGTH 12 kavroctl_work)
  # A relative path is below the directory cpack runs in.
  if(CPACK_PACKAGE_DIRECTORY)
    set(kavroctl_work "${CPACK_PACKAGE_DIRECTORY}/_kavroctl_shlibdeps_${kavroctl_work}")
  else()
    set(kavroctl_work "_kavroctl_shlibdeps_${kavroctl_work}")
  endif()
  file(WRITE "${kavroctl_work}/debian/control" "")
  execute_process(
    COMMAND "${CPACK_KAVROCTL_SHLIBDEPS}" -O "${CPACK_KAVROCTL_SIMBOARD_LIBRARY}"
    WORKING_DIRECTORY "${kavroctl_work}"
    RESULT_VARIABLE kavroctl_status
    OUTPUT_VARIABLE kavroctl_substvars
    ERROR_VARIABLE kavroctl_errors)
  file(REMOVE_RECURSE "${kavroctl_work}")
  if(NOT kavroctl_status EQUAL 0 OR NOT kavroctl_substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependency of "
      "${CPACK_KAVROCTL_SIMBOARD_LIBRARY}: ${kavroctl_errors}")
  endif()
  set(CPACK_DEBIAN_SIMBOARD_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
