# Removes what the last `cmake --install` of this build wrote: every file of MANIFEST, under the
# DESTDIR that DESTDIR_RECORD holds, then each directory of FOLDERS_RECORD (the directories the
# installs created) that is left empty, deepest first. A directory that holds anything else
# stays, and so does every directory that was there before. Where a file cannot be removed, the
# uninstall fails naming the first one and keeps the record of directories, so that a second
# uninstall with the rights the install had removes them too.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist")
endif()
string(CONCAT rights "the uninstall needs the rights the install had; run it as the user who "
  "installed, with sudo where that was root")
set(destdir "")
if(EXISTS "${DESTDIR_RECORD}")
  file(READ "${DESTDIR_RECORD}" destdir)
endif()
set(folders "")
if(EXISTS "${FOLDERS_RECORD}")
  file(STRINGS "${FOLDERS_RECORD}" folders)
endif()
file(STRINGS "${MANIFEST}" files)
# A path with ";" comes apart in CMake's lists, into pieces that name other files.
foreach(path IN LISTS files folders destdir)
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "cannot uninstall: the install's lists name ${path}, which is no "
      "absolute path (a prefix or DESTDIR with \";\", or a relative DESTDIR); remove the "
      "installed files by hand")
  endif()
endforeach()
set(left "")
foreach(file IN LISTS files)
  set(file "${destdir}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    # file(REMOVE) says nothing when it fails: what is still there afterwards tells.
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      list(APPEND left "${file}")
    else()
      message(STATUS "Removed ${file}")
    endif()
  endif()
endforeach()
if(left)
  list(GET left 0 first)
  message(FATAL_ERROR "cannot remove ${first}: ${rights}")
endif()
# Descending order puts a directory before the directory that holds it. find, not file(GLOB),
# tells whether one is empty: a glob reads "[", "*" and "?" in its path as a pattern.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    execute_process(COMMAND find "${folder}" -mindepth 1 -maxdepth 1 -print -quit
      OUTPUT_VARIABLE entries RESULT_VARIABLE status)
    if(status EQUAL 0 AND entries STREQUAL "")
      file(REMOVE_RECURSE "${folder}")
      if(IS_DIRECTORY "${folder}")
        message(FATAL_ERROR "cannot remove ${folder}/: ${rights}")
      endif()
      message(STATUS "Removed ${folder}/")
    endif()
  endif()
endforeach()
file(REMOVE "${FOLDERS_RECORD}" "${DESTDIR_RECORD}")
