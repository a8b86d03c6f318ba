# Runs last in every install of the whole suite: writes to SUITE_FILES_RECORD what identifies each
# file this install wrote, so that the uninstall target removes a file only while it is still that
# one. The first line is "prefix" and the install's DESTDIR and prefix; then a line a file: its
# st_dev, its st_ino, the SHA-256 of its content and its path with no link on the way. Paths are in
# hexadecimal, so that one with a line feed stays on its line for the uninstall to refuse. A ";" in
# the prefix has already cut CMAKE_INSTALL_MANIFEST_FILES into pieces: the prefix line tells.
set(lines "prefix ")
string(HEX "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" hex)
string(APPEND lines "${hex}\n")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  set(file "$ENV{DESTDIR}${file}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    continue()  # a piece of a path that a ";" cut
  endif()
  file(REAL_PATH "${file}" real)
  # stat without -L reads the file itself, not what a link there leads to.
  execute_process(COMMAND stat -c "%d %i" -- "${real}" OUTPUT_VARIABLE identity
    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot note ${real} for the uninstall: stat failed")
  endif()
  file(SHA256 "${real}" sum)
  string(HEX "${real}" hex)
  string(APPEND lines "${identity} ${sum} ${hex}\n")
endforeach()
file(WRITE "${SUITE_FILES_RECORD}" "${lines}")
