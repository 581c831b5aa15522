# SPDX-License-Identifier: Apache-2.0
# Fails when a test filter pattern of the build names no test of the
# program: a renamed test would otherwise leave its labelled group unseen.
#
#   cmake -DTESTS=<gtest program> -DPATTERNS=<pattern>:<pattern>... -P check_test_patterns.cmake
string(REPLACE ":" ";" patterns "${PATTERNS}")
set(unmatched "")
foreach(pattern IN LISTS patterns)
  execute_process(COMMAND "${TESTS}" --gtest_list_tests "--gtest_filter=${pattern}"
    OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TESTS} --gtest_list_tests failed: ${status}")
  endif()
  # Tests are listed indented under their suite.
  if(NOT listed MATCHES "\n  [^ \n]")
    list(APPEND unmatched "${pattern}")
  endif()
endforeach()
if(unmatched)
  list(JOIN unmatched ", " unmatched)
  message(FATAL_ERROR "patterns that name no test: ${unmatched}")
endif()
list(LENGTH patterns count)
message(STATUS "${count} patterns, each names a test")
