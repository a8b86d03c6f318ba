# Packs the full install of the build in BUILD_DIR, with its programs stripped, into the archive
# ARCHIVE (a .tar.gz whose one top directory is named after it), reproducibly: the same commit
# gives the same bytes, wherever and whenever it is packed. Every time stamp is
# SOURCE_DATE_EPOCH from the environment, else EPOCH (debian/changelog's, as dpkg-buildpackage
# takes it); names are sorted, owners are root, modes are fixed, gzip keeps no name or time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(EPOCH "$ENV{SOURCE_DATE_EPOCH}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")
get_filename_component(top "${ARCHIVE}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
set(stage "${ARCHIVE}.stage")
file(REMOVE_RECURSE "${stage}")
run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}/${top}" --strip)

# 0755 for directories and programs, 0644 else, whatever the umask chose.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${stage}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" OR entry MATCHES "/bin/[^/]+$")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
run_checked("${TAR}" --sort=name "--mtime=@${EPOCH}" --owner=0 --group=0 --numeric-owner
    --format=gnu -C "${stage}" -cf "${stage}/archive.tar" "${top}")
run_checked("${GZIP}" -9n -f "${stage}/archive.tar")
file(RENAME "${stage}/archive.tar.gz" "${ARCHIVE}")
file(REMOVE_RECURSE "${stage}")
message(STATUS "packed ${ARCHIVE}")
