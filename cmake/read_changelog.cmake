# Reads the release's version and time from the latest entry of debian/changelog, the one place
# they are written, without any Debian tool, so that a build needs none: the version from the
# entry's first line, "selection-suite (1.2.3) unstable; urgency=medium", and the time from its
# trailer line, " -- Name <address>  Mon, 21 Dec 2026 12:00:00 +0000", in seconds since the epoch
# as dpkg-parsechangelog gives it (its Timestamp). Sets SUITE_CHANGELOG_VERSION and
# SUITE_CHANGELOG_EPOCH in the caller's scope, or stops the configure, saying which line is not
# as it should be. The release checks both against dpkg-parsechangelog.
function(suite_read_changelog changelog)
  file(STRINGS "${changelog}" head LIMIT_COUNT 1)
  if(NOT head MATCHES "^selection-suite \\(([0-9]+(\\.[0-9]+)*)\\) ")
    message(FATAL_ERROR "${changelog}: the first line does not name selection-suite and a "
      "release number such as 1.2.3: ${head}")
  endif()
  set(version "${CMAKE_MATCH_1}")

  file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(two "([0-9][0-9])")
  set(fields day month_name year hour minute second sign zone_hours zone_minutes)
  if(NOT trailer MATCHES "  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ${two}:${two}:${two} ([+-])${two}${two}$")
    message(FATAL_ERROR "${changelog}: the latest entry's trailer line has no date such as "
      "\"Mon, 21 Dec 2026 12:00:00 +0000\": ${trailer}")
  endif()
  # Leading zeros off: math(EXPR) does not read 08 as eight. The matches are kept first, as
  # each string(REGEX) sets them anew.
  set(values "")
  foreach(index RANGE 1 9)
    list(APPEND values "${CMAKE_MATCH_${index}}")
  endforeach()
  foreach(field value IN ZIP_LISTS fields values)
    string(REGEX REPLACE "^0+([0-9])" "\\1" ${field} "${value}")
  endforeach()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months "${month_name}" month)
  if(month EQUAL -1)
    message(FATAL_ERROR "${changelog}: ${month_name} is no month: ${trailer}")
  endif()

  # Days from 1970-01-01 to the date, in the proleptic Gregorian calendar, counting years from
  # March so that the leap day falls last (Howard Hinnant's days_from_civil).
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR month_from_march "(${month} + 9) % 12")
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second}
                   ${sign} -1 * (${zone_hours} * 3600 + ${zone_minutes} * 60)")

  set(SUITE_CHANGELOG_VERSION "${version}" PARENT_SCOPE)
  set(SUITE_CHANGELOG_EPOCH "${epoch}" PARENT_SCOPE)
endfunction()
