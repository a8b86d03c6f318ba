# Reads changelogs whose latest entry's trailer line is of each of a table of forms, and fails
# unless each gives the date as written, or stops the read where the line is no trailer that
# dpkg-parsechangelog takes.
cmake_minimum_required(VERSION 3.25)
set(rows
  "Mon, 21 Dec 2026 12:00:00 +0000|2026-12-21"
  "Fri, 1 Jan 2027 00:30:00 +0100|2027-01-01"
  "Tue, 09 Sep 2031 23:59:59 -1200|2031-09-09"
  "Fri, 01 Jan 2027 garbage|refused"
  "Fri, 01 Foo 2027 12:00:00 +0000|refused")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 date)
  list(GET row 1 expected)
  file(WRITE "${WORK_DIR}/changelog"
    "selection-suite (1.2.3) unstable; urgency=medium\n\n  * A change.\n\n"
    " -- Name <name@example.org>  ${date}\n")
  file(WRITE "${WORK_DIR}/read.cmake"
    "include(\"${CMAKE_CURRENT_LIST_DIR}/read_changelog.cmake\")\n"
    "suite_read_changelog(\"${WORK_DIR}/changelog\")\n"
    "message(\"\${SUITE_CHANGELOG_VERSION} \${SUITE_CHANGELOG_DATE}\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK_DIR}/read.cmake"
    RESULT_VARIABLE status ERROR_VARIABLE said)
  if(expected STREQUAL "refused")
    if(status EQUAL 0)
      message(FATAL_ERROR "\"${date}\" was read as a date: ${said}")
    endif()
  elseif(NOT status EQUAL 0 OR NOT said STREQUAL "1.2.3 ${expected}\n")
    message(FATAL_ERROR "\"${date}\" gave status ${status} and ${said}, not 1.2.3 ${expected}")
  endif()
endforeach()
