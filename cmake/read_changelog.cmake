# Reads the release's version and date from the latest entry of debian/changelog, the one place they
# are written, with a regular expression and no Debian tool, so that a build needs none: the version
# from the entry's first line, "selection-suite (1.2.3) unstable; urgency=medium", and the date as
# its trailer line writes it, " -- Name <address>  Mon, 21 Dec 2026 12:00:00 +0000", as the pages'
# 2026-12-21: the day as written, in the entry's own time zone. Sets SUITE_CHANGELOG_VERSION and
# SUITE_CHANGELOG_DATE in the caller's scope, or stops the configure, naming the line that is not as
# it should be. The time stamps of the release files come from dpkg-parsechangelog
# (release/CMakeLists.txt), which also checks the version.
function(suite_read_changelog changelog)
  file(STRINGS "${changelog}" head LIMIT_COUNT 1)
  if(NOT head MATCHES "^selection-suite \\(([0-9]+(\\.[0-9]+)*)\\) ")
    message(FATAL_ERROR "${changelog}: the first line does not name selection-suite and a "
      "release number such as 1.2.3: ${head}")
  endif()
  set(version "${CMAKE_MATCH_1}")

  file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(JOIN months "|" month_names)
  set(two "[0-9][0-9]")
  if(NOT trailer MATCHES
     "  [A-Z][a-z][a-z], ([0-9]?[0-9]) (${month_names}) ([0-9][0-9][0-9][0-9]) ${two}:${two}:${two} [+-]${two}${two}$")
    message(FATAL_ERROR "${changelog}: the latest entry's trailer line has no date such as "
      "\"Mon, 21 Dec 2026 12:00:00 +0000\": ${trailer}")
  endif()
  # The matches kept first, as each if(MATCHES) sets them anew.
  set(day "${CMAKE_MATCH_1}")
  set(year "${CMAKE_MATCH_3}")
  list(FIND months "${CMAKE_MATCH_2}" month)
  math(EXPR month "${month} + 1")
  if(month LESS 10)
    set(month "0${month}")
  endif()
  if(day MATCHES "^[0-9]$")
    set(day "0${day}")
  endif()

  set(SUITE_CHANGELOG_VERSION "${version}" PARENT_SCOPE)
  set(SUITE_CHANGELOG_DATE "${year}-${month}-${day}" PARENT_SCOPE)
endfunction()
