# SPDX-License-Identifier: Apache-2.0
# Checks the built libKAVRO.so.2: soname, that it needs libc.so.6 only (no
# C++ runtime to load), and that it exports exactly the ten EAPI calls.
# Run with -DLIBRARY=... -DREADELF=... -DNM=...
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]*)\\]" needed_lines "${dyn}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" lib "${line}")
  list(APPEND needed "${lib}")
endforeach()
if(NOT needed STREQUAL "libc.so.6")
  message(FATAL_ERROR "NEEDED must be libc.so.6 only, is: ${needed}")
endif()
if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[libKAVRO\\.so\\.2\\]")
  message(FATAL_ERROR "soname is not libKAVRO.so.2")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" sym_lines "${syms}")
set(exported "")
foreach(line IN LISTS sym_lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)
set(expected EApiBoardGetStringA EApiBoardGetValue EApiGPIOGetDirection
    EApiGPIOGetDirectionCaps EApiGPIOGetLevel EApiGPIOSetDirection EApiGPIOSetLevel
    EApiLibInitialize EApiLibUnInitialize EApiVgaGetBacklightBrightness)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n  got:      ${exported}\n  expected: ${expected}")
endif()
