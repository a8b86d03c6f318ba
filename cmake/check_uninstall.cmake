# Installs the build in BUILD_DIR twice into a prefix under WORK_DIR that already holds a program
# of another package in bin/ and an empty share/man/, and another package puts a page into a
# folder the installs made. It uninstalls with the uninstall target and fails unless the prefix
# is as it was but for that page: the files and directories the installs created gone, the
# earlier ones and the page still there. PREFIX_NAME names the prefix's folder ("prefix" unless
# given), which may hold what a glob reads as a pattern. With STAGED, the install goes under
# DESTDIR, and the bare prefix holds another package's file under an installed program's name,
# which stays. With REFUSED, one installed program cannot be removed at first (made immutable,
# or, for a user who cannot do that, in a folder without write permission): that uninstall must
# fail naming it and leave the record of folders, so that the next one, once the program can be
# removed, still leaves the prefix as it should.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT DEFINED PREFIX_NAME)
  set(PREFIX_NAME "prefix")
endif()
set(prefix "${WORK_DIR}/${PREFIX_NAME}")
set(root "${prefix}")  # where the files land
if(STAGED)
  set(ENV{DESTDIR} "${WORK_DIR}/stage")
  set(root "${WORK_DIR}/stage${prefix}")
endif()
file(MAKE_DIRECTORY "${root}/bin" "${root}/share/man")
file(WRITE "${root}/bin/another-program" "")

# The entries under the prefix, sorted. find, as a glob would read "[1]" in the path as a pattern.
function(tree out)
  execute_process(COMMAND find . -mindepth 1 -printf "%P\\n" WORKING_DIRECTORY "${root}"
    OUTPUT_VARIABLE entries)
  string(REGEX REPLACE "\n$" "" entries "${entries}")
  string(REPLACE "\n" ";" entries "${entries}")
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
list(GET program_lines 0 line)
string(REGEX REPLACE " .*" "" first "${line}")
if(STAGED)
  file(WRITE "${prefix}/bin/${first}" "another package's\n")
endif()

tree(before)
run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
unset(ENV{DESTDIR})  # the uninstall finds it in the build's record
tree(installed)
foreach(entry IN LISTS expected)
  if(NOT entry IN_LIST installed)
    message(FATAL_ERROR "the install wrote no ${entry}; it wrote:\n${installed}")
  endif()
endforeach()
file(WRITE "${root}/share/man/man1/another-program.1" "")
list(APPEND before "share/man/man1" "share/man/man1/another-program.1")
list(SORT before)
if(REFUSED)
  set(kept "${root}/bin/${first}")
  execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND chattr +i "${kept}" RESULT_VARIABLE immutable OUTPUT_QUIET ERROR_QUIET)
  if(immutable EQUAL 0)
    set(release chattr -i "${kept}")
  elseif(NOT user STREQUAL "0")
    file(CHMOD "${root}/bin" PERMISSIONS OWNER_READ OWNER_EXECUTE)
    set(release chmod u+w "${root}/bin")
  else()
    execute_process(COMMAND sh -c "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\""
      "${root}/bin" RESULT_VARIABLE mounted OUTPUT_QUIET ERROR_QUIET)
    if(NOT mounted EQUAL 0)
      execute_process(COMMAND umount "${root}/bin" OUTPUT_QUIET ERROR_QUIET)
      message(STATUS "Skipped: neither chattr +i nor a read-only bind mount works here, and root "
        "removes a file whatever the folder's permissions")
      return()
    endif()
    set(release umount "${root}/bin")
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
if(STAGED AND NOT EXISTS "${prefix}/bin/${first}")
  message(FATAL_ERROR "the uninstall of an install under DESTDIR removed ${prefix}/bin/${first}, "
    "which it did not install")
endif()
