# Packs the release files of the build in BUILD_DIR into OUT_DIR, both reproducibly: the same
# commit gives the same bytes, wherever and whenever it is packed.
#   ARCHIVE_NAME.tar.gz  the full install: static programs, pages and README under one directory
#   DEB_NAME.deb         the "deb" install component of DEB_BUILD_DIR under /usr, made with
#                        debhelper's tools, dpkg-gencontrol and dpkg-deb
# Every time stamp is SOURCE_DATE_EPOCH: taken from the environment, else from the last commit
# of SOURCE_DIR. Names are sorted, owners are root, modes are fixed, gzip keeps no name or time.
foreach(tool IN ITEMS TAR GZIP DPKG_DEB DPKG_SHLIBDEPS DPKG_GENCONTROL DH_STRIP DH_COMPRESS
                     DH_MD5SUMS)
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

include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")

# Fixed modes and times for `root` and everything under it: 0755 for directories and programs, 0644
# else. The root is set too, as the umask chose its mode and the .deb records it as "./".
function(normalize root)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  foreach(entry IN LISTS entries ITEMS "${root}")
    if(IS_DIRECTORY "${entry}" OR entry MATCHES "/bin/[^/]+$")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  run_checked(touch -h -d "@${epoch}" "${root}" ${entries})
endfunction()

set(stage "${OUT_DIR}/release_stage")
file(REMOVE_RECURSE "${stage}")

# The archive.
set(top "${stage}/archive/${ARCHIVE_NAME}")
run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${top}" --strip)
normalize("${stage}/archive")
run_checked("${TAR}" --sort=name "--mtime=@${epoch}" --owner=0 --group=0 --numeric-owner
    --format=gnu -C "${stage}/archive" -cf "${stage}/archive.tar" "${ARCHIVE_NAME}")
run_checked("${GZIP}" -9n -f "${stage}/archive.tar")
file(RENAME "${stage}/archive.tar.gz" "${OUT_DIR}/${ARCHIVE_NAME}.tar.gz")

# The Debian package: the "deb" component of the build in DEB_BUILD_DIR, whose programs are
# compiled with Debian's hardening flags, under /usr, put together with the tools a Debian
# package build uses, from a source package made of debian/control and CHANGELOG_FILE.
set(deb "${stage}/deb")
# The package's tree sits where a package build puts it, debian/<package>.
set(root "${deb}/debian/${PACKAGE}")
run_checked("${CMAKE_COMMAND}" --install "${DEB_BUILD_DIR}" --component deb
            --prefix "${root}/usr")
file(READ "${DESCRIPTION_FILE}" description)
file(WRITE "${deb}/debian/control"
"Source: ${PACKAGE}
Maintainer: ${MAINTAINER}
Section: science
Priority: optional
Build-Depends: debhelper-compat (= 13)

Package: ${PACKAGE}
Architecture: ${ARCHITECTURE}
Depends: \${shlibs:Depends}
Description: ${description}")
file(COPY_FILE "${CHANGELOG_FILE}" "${deb}/debian/changelog")
# Each step runs in the source package's directory, as in a package build, and any warning fails
# it. The symbols and the .comment and .note sections go; pages and changelog are gzipped -9n.
run_checked(IN "${deb}" NO_WARNINGS "${DH_STRIP}" "-P${root}" --no-automatic-dbgsym)
run_checked(IN "${deb}" NO_WARNINGS "${DH_COMPRESS}" "-P${root}")
# Depends from the programs' shared libraries, then DEBIAN/control from debian/control, the
# changelog's version and the tree's Installed-Size. dpkg-shlibdeps knows the tree by its DEBIAN.
file(MAKE_DIRECTORY "${root}/DEBIAN")
file(GLOB programs "${root}/usr/bin/*")
run_checked(IN "${deb}" NO_WARNINGS "${DPKG_SHLIBDEPS}" ${programs})
run_checked(IN "${deb}" NO_WARNINGS "${DPKG_GENCONTROL}" "-P${root}")
run_checked(IN "${deb}" NO_WARNINGS "${DH_MD5SUMS}" "-P${root}")
normalize("${root}")
run_checked("${DPKG_DEB}" --root-owner-group -Zxz --build "${root}"
            "${OUT_DIR}/${DEB_NAME}.deb")
file(REMOVE_RECURSE "${stage}")
message(STATUS "packed ${OUT_DIR}/${ARCHIVE_NAME}.tar.gz and ${OUT_DIR}/${DEB_NAME}.deb")
