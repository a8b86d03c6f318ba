# Runs first in every install of the whole suite: adds to SUITE_FOLDERS_RECORD each directory on the
# way to SUITE_DESTINATIONS (install directories, relative to the prefix) that does not exist yet,
# so the uninstall target can remove the directories the install created, and only those. The record
# keeps the directories of earlier installs, which exist by now but were created by one of them.
# Each is noted as the path it will have with no link on the way (the real path of the nearest
# directory that exists, then the rest), in hexadecimal, one a line: a path with a line feed or a
# ";" in it then stays one entry, and the uninstall refuses it rather than read it as two.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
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
  set(missing "")
  while(NOT EXISTS "${folder}")
    string(HEX "${folder}" hex)
    list(APPEND missing "${hex}")
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
  # Both without a final "/", so that the rest starts with one; "/" itself becomes "".
  file(REAL_PATH "${folder}" real)
  string(REGEX REPLACE "/$" "" real "${real}")
  string(REGEX REPLACE "/$" "" folder "${folder}")
  string(HEX "${folder}" existing)
  string(HEX "${real}" real)
  string(LENGTH "${existing}" length)
  foreach(hex IN LISTS missing)
    string(SUBSTRING "${hex}" ${length} -1 rest)
    list(APPEND created "${real}${rest}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" lines)
file(WRITE "${SUITE_FOLDERS_RECORD}" "${lines}\n")
