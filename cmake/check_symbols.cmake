# Fails unless the symbol table of PROGRAM, as NM lists it demangled, names PRESENT (which shows
# the table was read) and does not name ABSENT.
execute_process(COMMAND "${NM}" -C "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} cannot list the symbols of ${PROGRAM}")
endif()
string(FIND "${symbols}" "${PRESENT}" present)
string(FIND "${symbols}" "${ABSENT}" absent)
if(present LESS 0)
  message(FATAL_ERROR "${PROGRAM} has no symbol ${PRESENT}; is it stripped?")
endif()
if(NOT absent LESS 0)
  message(FATAL_ERROR "${PROGRAM} links ${ABSENT}, which it does not use")
endif()
