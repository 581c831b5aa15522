# SPDX-License-Identifier: Apache-2.0
# Read by CTest after the discovered end-to-end tests: the memcheck sample
# keeps the e2e label and gets its own beside it.
foreach(test IN LISTS kavroctl_memcheck_sample_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "e2e;memcheck-sample")
endforeach()
