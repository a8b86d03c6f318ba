# Renders the manual page PAGE with man's warnings on; any warning, or no output at all, fails.
find_program(MAN_PROGRAM man REQUIRED)
execute_process(COMMAND "${MAN_PROGRAM}" --warnings -E UTF-8 -l "${PAGE}"
  OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR rendered STREQUAL "")
  message(FATAL_ERROR "man renders ${PAGE} with status ${status} and warnings:\n${warnings}")
endif()
