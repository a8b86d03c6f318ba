# run_checked([IN <directory>] [NO_WARNINGS] <command> <argument>...)
#
# For the scripts the build runs: runs the command, in <directory> when given, and stops the script
# with the command, its status and all it printed unless it exits 0 and, with NO_WARNINGS, prints
# nothing on standard error. Sets `output` in the caller to what it printed on standard output.
function(run_checked)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NO_WARNINGS" "IN" "")
  if(NOT DEFINED arg_IN)
    set(arg_IN ".")
  endif()
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} WORKING_DIRECTORY "${arg_IN}"
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR (arg_NO_WARNINGS AND NOT errors STREQUAL ""))
    string(REPLACE ";" " " command "${arg_UNPARSED_ARGUMENTS}")
    message(FATAL_ERROR "${command} failed (${status}):\n${printed}${errors}")
  endif()
  set(output "${printed}" PARENT_SCOPE)
endfunction()
