# Installs the build in BUILD_DIR twice into a prefix under WORK_DIR that already holds a program
# of another package in bin/ and an empty share/man/, uninstalls it with the uninstall target,
# and fails unless the prefix is exactly as it was: the files and directories the installs created
# gone, the earlier ones still there.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
file(MAKE_DIRECTORY "${prefix}/bin" "${prefix}/share/man")
file(WRITE "${prefix}/bin/another-program" "")

function(tree out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${prefix}" "${prefix}/*")
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")

# The programs this build installs, from the list the build writes, one "name path" a line.
file(STRINGS "${BUILD_DIR}/programs.txt" program_lines)
set(expected "share/man/man7/selection-suite.7")
foreach(line IN LISTS program_lines)
  string(REGEX REPLACE " .*" "" program "${line}")
  list(APPEND expected "bin/${program}" "share/man/man1/${program}.1")
endforeach()

tree(before)
run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
tree(installed)
foreach(entry IN LISTS expected)
  if(NOT entry IN_LIST installed)
    message(FATAL_ERROR "the install wrote no ${entry}; it wrote:\n${installed}")
  endif()
endforeach()
run_checked("${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target uninstall)
tree(after)
if(NOT after STREQUAL before)
  message(FATAL_ERROR "after the uninstall the prefix holds\n${after}\ninstead of\n${before}")
endif()
