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
#
# Three rows plant what the install did not write. With LINE_FEED, the prefix is "p", a line feed,
# then the path of another install's tree, and "p" exists: the uninstall must refuse before it
# removes anything, leaving both trees as they were. With LINKED, the prefix's folder is moved away
# after the install and a link to a copy of it (the same bytes, other files) put in its place:
# the uninstall must leave the copy whole and fail saying so, and, once the folder is back, remove
# the install. With REPLACED, one program is replaced by a copy of itself and one page changed in
# place: the uninstall must leave both, remove the rest, and fail naming them.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT DEFINED PREFIX_NAME)
  set(PREFIX_NAME "prefix")
endif()
set(prefix "${WORK_DIR}/${PREFIX_NAME}")
if(LINKED)
  set(prefix "${WORK_DIR}/moved/prefix")
elseif(LINE_FEED)
  set(prefix "${WORK_DIR}/p\n${WORK_DIR}/victim")
  file(MAKE_DIRECTORY "${WORK_DIR}/p")
endif()
set(root "${prefix}")  # where the files land
if(STAGED)
  set(ENV{DESTDIR} "${WORK_DIR}/stage")
  set(root "${WORK_DIR}/stage${prefix}")
endif()
file(MAKE_DIRECTORY "${root}/bin" "${root}/share/man")
file(WRITE "${root}/bin/another-program" "")

# The entries under the prefix, or under FOLDER, sorted. find, as a glob would read "[1]" in the
# path as a pattern.
function(tree out)
  set(folder "${root}")
  if(ARGC GREATER 1)
    set(folder "${ARGV1}")
  endif()
  execute_process(COMMAND find . -mindepth 1 -printf "%P\\n" WORKING_DIRECTORY "${folder}"
    OUTPUT_VARIABLE entries)
  string(REGEX REPLACE "\n$" "" entries "${entries}")
  string(REPLACE "\n" ";" entries "${entries}")
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")

# Runs the uninstall, which must fail saying each of its arguments (with its lines joined, as CMake
# wraps them) and keep the build's records.
function(uninstall_fails)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target uninstall
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
  string(REGEX REPLACE "[ \n]+" " " joined "${printed}${errors}")
  foreach(said IN LISTS ARGN)
    string(FIND "${joined}" "${said}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "an uninstall that should say \"${said}\" gave status ${status} and "
        "said:\n${printed}${errors}")
    endif()
  endforeach()
  if(NOT EXISTS "${BUILD_DIR}/install_folders.txt" OR NOT EXISTS "${BUILD_DIR}/install_files.txt")
    message(FATAL_ERROR "an uninstall that failed removed the install's records")
  endif()
endfunction()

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
elseif(LINE_FEED)
  foreach(entry IN LISTS expected)
    file(WRITE "${WORK_DIR}/victim/${entry}" "another install's\n")
  endforeach()
  tree(victim "${WORK_DIR}/victim")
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
if(LINE_FEED)
  uninstall_fails("cannot uninstall: the install's record names ${WORK_DIR}/p\\x0a${WORK_DIR}/victim")
  tree(after)
  tree(victim_after "${WORK_DIR}/victim")
  list(APPEND installed "share/man/man1/another-program.1")
  list(SORT installed)
  if(NOT after STREQUAL installed OR NOT victim_after STREQUAL victim)
    message(FATAL_ERROR "an uninstall that refused removed files: the prefix holds\n${after}\n"
      "instead of\n${installed}\nand the other install\n${victim_after}\ninstead of\n${victim}")
  endif()
  # As its message asks, once the files are removed by hand.
  file(REMOVE "${BUILD_DIR}/install_files.txt" "${BUILD_DIR}/install_folders.txt")
  return()
elseif(LINKED)
  # The same bytes in other files, then a link to them where the install's folder was.
  file(COPY "${WORK_DIR}/moved" DESTINATION "${WORK_DIR}/copy")
  set(copy "${WORK_DIR}/copy/moved")
  tree(copied "${copy}")
  file(RENAME "${WORK_DIR}/moved" "${WORK_DIR}/away")
  file(CREATE_LINK "${copy}" "${WORK_DIR}/moved" SYMBOLIC)
  uninstall_fails("${root}/bin/${first}: its path now leads through a link, to ${copy}/prefix/bin/${first}")
  tree(copy_after "${copy}")
  if(NOT copy_after STREQUAL copied)
    message(FATAL_ERROR "the uninstall removed through a link what it did not install: the "
      "copy holds\n${copy_after}\ninstead of\n${copied}")
  endif()
  file(REMOVE "${WORK_DIR}/moved")
  file(RENAME "${WORK_DIR}/away" "${WORK_DIR}/moved")
elseif(REPLACED)
  set(program "${root}/bin/${first}")
  set(page "${root}/share/man/man1/${first}.1")
  file(COPY_FILE "${program}" "${program}.copy")
  file(RENAME "${program}.copy" "${program}")
  file(APPEND "${page}" ".\\\" changed by hand\n")
  uninstall_fails("${program}: not the file the install wrote"
    "${page}: not the file the install wrote")
  tree(after)
  set(left ${before} "bin/${first}" "share/man/man1/${first}.1")
  list(SORT left)
  if(NOT after STREQUAL left)
    message(FATAL_ERROR "an uninstall that found a program replaced and a page changed left\n"
      "${after}\ninstead of\n${left}")
  endif()
  file(REMOVE "${program}" "${page}")
elseif(REFUSED)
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
