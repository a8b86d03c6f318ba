# Checks every C and C++ source that git tracks under SOURCE_DIR, changing none: clang-format
# must leave it as it is, and clang-tidy must find nothing, with the compile commands of
# BUILD_DIR for the C++ units, and with the project's WARNINGS for the C ones
# (benchmark/minimal_write.c, which benchmark/startup_cost.sh compiles itself).
# A clean run prints the files checked and the verdict; a failing one, what the tools said.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND git ls-files -- "*.c" "*.cpp" "*.h"
  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE sources RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git cannot list the sources")
endif()
string(STRIP "${sources}" sources)
string(REPLACE "\n" ";" sources "${sources}")

execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status ERROR_VARIABLE complaints)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${complaints}clang-format would change the sources above")
endif()

# The lint build compiles every C++ unit, so each has its compile command; no build compiles the
# C ones, which get the project's warnings instead.
set(units "")
set(others "")
foreach(source IN LISTS sources)
  if(source MATCHES "\\.cpp$")
    list(APPEND units "${SOURCE_DIR}/${source}")
  elseif(source MATCHES "\\.c$")
    list(APPEND others "${SOURCE_DIR}/${source}")
  endif()
endforeach()

# The count of warnings each unit generated in headers it was told to skip is only noise.
function(fail_on_report status report)
  if(NOT status EQUAL 0)
    string(REGEX REPLACE "[0-9]+ warnings? (and [0-9]+ errors? )?generated\\.\n" "" report
           "${report}")
    message(FATAL_ERROR "${report}clang-tidy found the problems above")
  endif()
endfunction()
execute_process(COMMAND "${RUN_CLANG_TIDY}" -quiet "-clang-tidy-binary=${CLANG_TIDY}"
                        -p "${BUILD_DIR}" ${units}
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE report
  ERROR_VARIABLE report)
fail_on_report("${status}" "${report}")
foreach(unit IN LISTS others)
  execute_process(COMMAND "${CLANG_TIDY}" --quiet "${unit}" -- -std=c17 ${WARNINGS}
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE report
    ERROR_VARIABLE report)
  fail_on_report("${status}" "${report}")
endforeach()
list(LENGTH sources count)
string(REPLACE ";" "\n  " listed "${sources}")
message(STATUS "lint: clang-format and clang-tidy checked ${count} files:\n  ${listed}")
message(STATUS "lint: clean")
