# Installs the build in BUILD_DIR twice into a prefix under WORK_DIR that already holds a program
# of another package in bin/ and an empty share/man/, uninstalls it with the uninstall target,
# and fails unless the prefix is exactly as it was: the files and directories the installs created
# gone, the earlier ones still there. With REFUSED, one installed program cannot be removed at first
# (made immutable, or, for a user who cannot do that, in a folder without write permission): that
# uninstall must fail naming it and leave the record of folders, so that the next one, once the
# program can be removed, still leaves the prefix as it was.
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
if(REFUSED)
  list(GET program_lines 0 line)
  string(REGEX REPLACE " .*" "" program "${line}")
  set(kept "${prefix}/bin/${program}")
  execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND chattr +i "${kept}" RESULT_VARIABLE immutable OUTPUT_QUIET ERROR_QUIET)
  if(immutable EQUAL 0)
    set(release chattr -i "${kept}")
  elseif(NOT user STREQUAL "0")
    file(CHMOD "${prefix}/bin" PERMISSIONS OWNER_READ OWNER_EXECUTE)
    set(release chmod u+w "${prefix}/bin")
  else()
    execute_process(COMMAND sh -c "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\""
      "${prefix}/bin" RESULT_VARIABLE mounted OUTPUT_QUIET ERROR_QUIET)
    if(NOT mounted EQUAL 0)
      execute_process(COMMAND umount "${prefix}/bin" OUTPUT_QUIET ERROR_QUIET)
      message(STATUS "Skipped: neither chattr +i nor a read-only bind mount works here, and root "
        "removes a file whatever the folder's permissions")
      return()
    endif()
    set(release umount "${prefix}/bin")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target uninstall
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
  execute_process(COMMAND ${release})
  # CMake wraps the message's lines.
  string(REGEX REPLACE "[ \n]+" " " said "${printed}${errors}")
  string(FIND "${said}" "cannot remove ${kept}: the uninstall needs the rights" said)
  if(status EQUAL 0 OR said EQUAL -1)
    message(FATAL_ERROR "an uninstall that left ${kept} gave status ${status} and said:\n${printed}${errors}")
  endif()
  if(NOT EXISTS "${BUILD_DIR}/install_folders.txt")
    message(FATAL_ERROR "an uninstall that left ${kept} removed its record of folders")
  endif()
endif()
run_checked("${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target uninstall)
tree(after)
if(NOT after STREQUAL before)
  message(FATAL_ERROR "after the uninstall the prefix holds\n${after}\ninstead of\n${before}")
endif()
