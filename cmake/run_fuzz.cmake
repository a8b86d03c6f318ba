# Runs the fuzz target FUZZER with ARGS (separated by "|"), keeping libFuzzer's whole report in LOG,
# and prints one line on what it did: how many inputs ran, in how long, how many per second, how
# many new ones it kept and its peak memory. When the target fails, prints the end of the report
# (the input that failed and the sanitizer's report) and fails.
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND "${FUZZER}" ${arguments} -print_final_stats=1
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
file(WRITE "${LOG}" "${report}")
get_filename_component(name "${FUZZER}" NAME)
if(NOT status EQUAL 0)
  string(LENGTH "${report}" length)
  if(length GREATER 8000)
    math(EXPR from "${length} - 8000")
    string(SUBSTRING "${report}" ${from} -1 report)
  endif()
  message(FATAL_ERROR "${report}\n${name} failed (${status}); the whole report is in ${LOG}")
endif()
foreach(stat IN ITEMS number_of_executed_units average_exec_per_sec new_units_added peak_rss_mb)
  if(NOT report MATCHES "stat::${stat}: *([0-9]+)")
    message(FATAL_ERROR "${name} gave no ${stat}; its report is in ${LOG}")
  endif()
  set(${stat} "${CMAKE_MATCH_1}")
endforeach()
set(seconds 0)
if(report MATCHES "Done [0-9]+ runs in ([0-9]+) second")
  set(seconds "${CMAKE_MATCH_1}")
endif()
message(STATUS "${name}: ${number_of_executed_units} runs in ${seconds} s, "
               "${average_exec_per_sec} exec/s, ${new_units_added} new inputs kept, "
               "peak memory ${peak_rss_mb} MB (report: ${LOG})")
