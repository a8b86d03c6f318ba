# Removes what the last `cmake --install` of this build wrote: every file of MANIFEST, then each
# directory of FOLDERS_RECORD (the directories the installs created) that is left empty, deepest first.
# A directory that holds anything else stays, and so does every directory that was there before.
# Where a file cannot be removed, the uninstall fails naming the first one and keeps the record of
# directories, so that a second uninstall with the rights the install had removes them too.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist")
endif()
string(CONCAT rights "the uninstall needs the rights the install had; run it as the user who "
  "installed, with sudo where that was root")
file(STRINGS "${MANIFEST}" files)
set(left "")
foreach(file IN LISTS files)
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
set(folders "")
if(EXISTS "${FOLDERS_RECORD}")
  file(STRINGS "${FOLDERS_RECORD}" folders)
endif()
# Descending order puts a directory before the directory that holds it.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}" AND entries STREQUAL "")
    file(REMOVE_RECURSE "${folder}")
    if(IS_DIRECTORY "${folder}")
      message(FATAL_ERROR "cannot remove ${folder}/: ${rights}")
    endif()
    message(STATUS "Removed ${folder}/")
  endif()
endforeach()
file(REMOVE "${FOLDERS_RECORD}")
