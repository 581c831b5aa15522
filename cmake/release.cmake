# SPDX-License-Identifier: Apache-2.0
# The release this tree is, read from the newest entry of debian/changelog:
#   KAVROCTL_RELEASE_VERSION  its upstream version, "1.0.0" of "1.0.0-1"
#   KAVROCTL_RELEASE_DATE     its day, "2026-12-22" of its trailer's
#                             "Tue, 22 Dec 2026 00:00:00 +0000"
# Read before project(), which takes the version.

set(kavroctl_changelog "${CMAKE_CURRENT_LIST_DIR}/../debian/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kavroctl_changelog}")
file(STRINGS "${kavroctl_changelog}" kavroctl_entry_lines REGEX "^(kavroctl \\(| -- )")
list(GET kavroctl_entry_lines 0 kavroctl_heading)
list(GET kavroctl_entry_lines 1 kavroctl_trailer)
if(NOT kavroctl_heading MATCHES "^kavroctl \\(([0-9]+\\.[0-9]+\\.[0-9]+)-[^)]+\\)")
  message(FATAL_ERROR "debian/changelog: no version in its newest entry: '${kavroctl_heading}'")
endif()
set(KAVROCTL_RELEASE_VERSION "${CMAKE_MATCH_1}")
if(NOT kavroctl_trailer MATCHES ", ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: no date in its newest entry: '${kavroctl_trailer}'")
endif()
set(kavroctl_day "${CMAKE_MATCH_1}")
set(kavroctl_year "${CMAKE_MATCH_3}")
set(kavroctl_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND kavroctl_months "${CMAKE_MATCH_2}" kavroctl_month)
if(kavroctl_month EQUAL -1)
  message(FATAL_ERROR "debian/changelog: no month in its newest entry: '${kavroctl_trailer}'")
endif()
math(EXPR kavroctl_month "${kavroctl_month} + 1" OUTPUT_FORMAT DECIMAL)
string(REGEX REPLACE "^([0-9])$" "0\\1" kavroctl_month "${kavroctl_month}")
string(REGEX REPLACE "^([0-9])$" "0\\1" kavroctl_day "${kavroctl_day}")
set(KAVROCTL_RELEASE_DATE "${kavroctl_year}-${kavroctl_month}-${kavroctl_day}")
