# Runs first in every install of the whole suite: adds to SUITE_FOLDERS_RECORD each directory on the
# way to SUITE_DESTINATIONS (install directories, relative to the prefix) that does not exist yet, so
# the uninstall target can remove the directories the install created, and only those. The record
# keeps the directories of earlier installs, which exist by now but were created by one of them.
# Writes this install's DESTDIR to SUITE_DESTDIR_RECORD, for the files of install_manifest.txt.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(WRITE "${SUITE_DESTDIR_RECORD}" "$ENV{DESTDIR}")
set(created "")
if(EXISTS "${SUITE_FOLDERS_RECORD}")
  file(STRINGS "${SUITE_FOLDERS_RECORD}" created)
endif()
foreach(destination IN LISTS SUITE_DESTINATIONS)
  if(IS_ABSOLUTE "${destination}")
    set(folder "$ENV{DESTDIR}${destination}")
  else()
    set(folder "${prefix}/${destination}")
  endif()
  cmake_path(NORMAL_PATH folder)
  string(REGEX REPLACE "/$" "" folder "${folder}")
  while(NOT EXISTS "${folder}")
    list(APPEND created "${folder}")
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" lines)
file(WRITE "${SUITE_FOLDERS_RECORD}" "${lines}\n")
