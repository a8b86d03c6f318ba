# Clones the commit of SOURCE_DIR twice, at paths of different lengths, packs the release files
# in each clone with the package preset, one after the other, and fails unless every file of
# FILES comes out of both with the same bytes. The second copy is cloned and packed under another
# umask, time zone and locale than the first, none of which may show in the bytes; run as root,
# it is packed as another user (uid and gid 65534, nobody, through setpriv), in a directory of its
# own under /tmp, as an ordinary user packs it: the package build needs no root. The copies'
# package builds skip their tests (DEB_BUILD_OPTIONS=nocheck), which this build ran.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Per copy: umask, TZ, LC_ALL, the user and the directory it is cloned into. "XST-13:45" is a
# POSIX zone thirteen and three quarter hours ahead, which needs no zone files.
set(copies one a-second-copy-at-a-longer-path)
set(umasks 022 077)
set(zones UTC0 XST-13:45)
set(locales C C.UTF-8)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(users ${uid} ${uid})
set(parents "${WORK_DIR}" "${WORK_DIR}")
set(temporary "")
if(uid STREQUAL "0")
  execute_process(COMMAND mktemp -d /tmp/selection-suite.XXXXXX OUTPUT_VARIABLE temporary
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(users 0 65534)
  set(parents "${WORK_DIR}" "${temporary}")
endif()

# Stops with `text`, removing the directory under /tmp.
function(fail text)
  if(temporary)
    file(REMOVE_RECURSE "${temporary}")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# Runs the command that follows in `where` under the copy's umask, time zone and locale, after
# the prefix `as`.
function(run step where)
  execute_process(
    COMMAND sh -c "umask ${umask} && exec \"$@\"" sh ${as}
            "${CMAKE_COMMAND}" -E env "TZ=${zone}" "LC_ALL=${locale}" "HOME=${parent}"
            DEB_BUILD_OPTIONS=nocheck ${ARGN}
    WORKING_DIRECTORY "${where}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    fail("${step} of ${copy} failed:\n${errors}")
  endif()
endfunction()

foreach(copy umask zone locale user parent IN ZIP_LISTS copies umasks zones locales users parents)
  set(source "${parent}/${copy}/src")
  set(as "")
  run(clone "${parent}" "${GIT}" clone --quiet "${SOURCE_DIR}" "${source}")
  if(NOT user STREQUAL uid)
    execute_process(COMMAND chown -R ${user}:${user} "${parent}" COMMAND_ERROR_IS_FATAL ANY)
    set(as setpriv --reuid=${user} --regid=${user} --clear-groups --)
  endif()
  run(configure "${source}" "${CMAKE_COMMAND}" --preset package)
  run(build "${source}" "${CMAKE_COMMAND}" --build build/package --target release)
  foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    file(SHA256 "${file}" expected)
    file(SHA256 "${source}/build/package/${name}" packed)
    message(STATUS "${copy} (umask ${umask}, TZ=${zone}, LC_ALL=${locale}, uid ${user}): "
                   "${name} ${packed}")
    if(NOT packed STREQUAL expected)
      fail("${name} from ${copy} has sha256 ${packed}, this build's ${expected}")
    endif()
  endforeach()
endforeach()
if(temporary)
  file(REMOVE_RECURSE "${temporary}")
endif()
