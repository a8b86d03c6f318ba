# Packs the release files of the build in BUILD_DIR into OUT_DIR, both reproducibly: the same
# commit gives the same bytes, wherever and whenever it is packed.
#   ARCHIVE_NAME.tar.gz  the full install: static programs, pages and README under one folder
#   DEB_NAME.deb         the "deb" install component under /usr, made with dpkg-deb
# Every time stamp is SOURCE_DATE_EPOCH: taken from the environment, else from the last commit
# of SOURCE_DIR. Names are sorted, owners are root, modes are fixed, gzip keeps no name or time.
foreach(tool IN ITEMS TAR GZIP DPKG_DEB DPKG_SHLIBDEPS)
  if(NOT ${tool})
    message(FATAL_ERROR "pack_release needs ${tool}")
  endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR epoch STREQUAL "")
    message(FATAL_ERROR "no commit to date the release from; set SOURCE_DATE_EPOCH")
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors
    OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${status}):\n${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# Fixed modes and times for everything under `root`: 0755 for folders and programs, 0644 else.
function(normalize root)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" OR entry MATCHES "/bin/[^/]+$")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  run(touch -h -d "@${epoch}" "${root}" ${entries})
endfunction()

set(stage "${OUT_DIR}/release_stage")
file(REMOVE_RECURSE "${stage}")

# The archive.
set(top "${stage}/archive/${ARCHIVE_NAME}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${top}" --strip)
normalize("${stage}/archive")
run("${TAR}" --sort=name "--mtime=@${epoch}" --owner=0 --group=0 --numeric-owner --format=gnu
    -C "${stage}/archive" -cf "${stage}/archive.tar" "${ARCHIVE_NAME}")
run("${GZIP}" -9n -f "${stage}/archive.tar")
file(RENAME "${stage}/archive.tar.gz" "${OUT_DIR}/${ARCHIVE_NAME}.tar.gz")

# The Debian package.
set(root "${stage}/deb/root")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component deb --prefix "${root}/usr" --strip)
file(GLOB pages "${root}/usr/share/man/man1/*.1")
run("${GZIP}" -9n ${pages} "${root}/usr/share/doc/${PACKAGE}/changelog")
# dpkg-shlibdeps reads the package's name from a debian/control in the folder it runs in.
file(WRITE "${stage}/deb/debian/control"
     "Source: ${PACKAGE}\n\nPackage: ${PACKAGE}\nArchitecture: ${ARCHITECTURE}\n")
file(GLOB programs "${root}/usr/bin/*")
execute_process(COMMAND "${DPKG_SHLIBDEPS}" -O ${programs}
  WORKING_DIRECTORY "${stage}/deb" OUTPUT_VARIABLE substvars ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}):\n${errors}")
endif()
set(depends "${CMAKE_MATCH_1}")
run(du -s -k --apparent-size "${root}")
string(REGEX MATCH "^[0-9]+" size "${output}")
file(READ "${DESCRIPTION_FILE}" description)
file(MAKE_DIRECTORY "${root}/DEBIAN")
file(WRITE "${root}/DEBIAN/control"
"Package: ${PACKAGE}
Version: ${VERSION}
Architecture: ${ARCHITECTURE}
Maintainer: ${MAINTAINER}
Installed-Size: ${size}
Depends: ${depends}
Section: science
Priority: optional
Description: ${description}")
file(GLOB_RECURSE files RELATIVE "${root}" "${root}/usr/*")
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(MD5 "${root}/${file}" sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
normalize("${root}")
run("${DPKG_DEB}" --root-owner-group -Zxz --build "${root}" "${OUT_DIR}/${DEB_NAME}.deb")
file(REMOVE_RECURSE "${stage}")
message(STATUS "packed ${OUT_DIR}/${ARCHIVE_NAME}.tar.gz and ${OUT_DIR}/${DEB_NAME}.deb")
