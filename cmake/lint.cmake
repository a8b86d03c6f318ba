# Checks every C++ source that git tracks under SOURCE_DIR, changing none: clang-format must
# leave it as it is, and clang-tidy (with the compile commands of BUILD_DIR) must find nothing.
execute_process(COMMAND git ls-files -- "*.cpp" "*.h"
  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE sources RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git cannot list the sources")
endif()
string(STRIP "${sources}" sources)
string(REPLACE "\n" ";" sources "${sources}")

execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-format would change the sources above")
endif()

set(units "")
foreach(source IN LISTS sources)
  if(source MATCHES "\\.cpp$")
    list(APPEND units "${SOURCE_DIR}/${source}")
  endif()
endforeach()
execute_process(COMMAND "${RUN_CLANG_TIDY}" -quiet -p "${BUILD_DIR}" ${units}
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-tidy found the problems above")
endif()
message(STATUS "lint: clean")
