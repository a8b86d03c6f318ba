# Checks every C++ source that git tracks under SOURCE_DIR, changing none: clang-format must
# leave it as it is, and clang-tidy (with the compile commands of BUILD_DIR) must find nothing.
# A clean run prints the files checked and the verdict; a failing one, what the tools said.
execute_process(COMMAND git ls-files -- "*.cpp" "*.h"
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

set(units "")
foreach(source IN LISTS sources)
  if(source MATCHES "\\.cpp$")
    list(APPEND units "${SOURCE_DIR}/${source}")
  endif()
endforeach()
execute_process(COMMAND "${RUN_CLANG_TIDY}" -quiet "-clang-tidy-binary=${CLANG_TIDY}"
                        -p "${BUILD_DIR}" ${units}
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE report
  ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  # The count of warnings each unit generated in headers it was told to skip is only noise.
  string(REGEX REPLACE "[0-9]+ warnings? (and [0-9]+ errors? )?generated\\.\n" "" report
         "${report}")
  message(FATAL_ERROR "${report}clang-tidy found the problems above")
endif()
list(LENGTH sources count)
string(REPLACE ";" "\n  " listed "${sources}")
message(STATUS "lint: clang-format and clang-tidy checked ${count} files:\n  ${listed}")
message(STATUS "lint: clean")
