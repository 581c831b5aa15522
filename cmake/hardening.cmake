# SPDX-License-Identifier: Apache-2.0
# The hardening a Debian package build gets from dpkg-buildflags
# (hardening=+all), in every build of this tree, so that the tool the tests
# and the benchmarks run is the one a board runs: position-independent
# executables, the stack protector, checked string and memory functions
# where the compiler optimises, and a relocation table made read-only after
# every symbol was bound at start-up. The package build turns this off
# (-DKAVROCTL_HARDENING=OFF) and gets the same flags, and the
# distribution's own, from dpkg-buildflags.
option(KAVROCTL_HARDENING "Build with the stack protector, _FORTIFY_SOURCE, PIE and full RELRO" ON)
if(NOT KAVROCTL_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro,-z,now)
# _FORTIFY_SOURCE needs optimisation, and a sanitizer checks the same calls
# in its own way: not for Debug, None (the sanitizer builds) or an
# instrumented build. Any level the compiler sets by itself gives way.
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize")
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
