# Clones the commit of SOURCE_DIR twice, at paths of different lengths, packs the release files
# in each clone with the package preset, one after the other, and fails unless every file of
# FILES comes out of both with the same bytes. The second copy is cloned and packed under another
# umask, time zone and locale than the first, none of which may show in the bytes; run as root,
# it is packed as another user (uid and gid 65534, nobody, through setpriv), in a directory of its
# own under /tmp, as an ordinary user packs it: the package build needs no root. The copies'
# package builds skip their tests (DEB_BUILD_OPTIONS=nocheck), which this build ran.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Per copy: umask, TZ, LC_ALL, the directory it is cloned into. "XST-13:45" is a POSIX zone
# thirteen and three quarter hours ahead, which needs no zone files.
set(copies one a-second-copy-at-a-longer-path)
set(one 022 UTC0 C "${WORK_DIR}")
set(a-second-copy-at-a-longer-path 077 XST-13:45 C.UTF-8 "${WORK_DIR}")
set(temporary "")
set(as_user "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  execute_process(COMMAND mktemp -d /tmp/selection-suite.XXXXXX OUTPUT_VARIABLE temporary
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(TRANSFORM a-second-copy-at-a-longer-path REPLACE "^${WORK_DIR}$" "${temporary}")
  set(as_user setpriv --reuid=65534 --regid=65534 --clear-groups --)
endif()

# Stops with `text`, removing the directory under /tmp.
function(fail text)
  if(temporary)
    file(REMOVE_RECURSE "${temporary}")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

foreach(copy IN LISTS copies)
  list(GET ${copy} 0 umask)
  list(GET ${copy} 1 zone)
  list(GET ${copy} 2 locale)
  list(GET ${copy} 3 parent)
  set(source "${parent}/${copy}/src")
  set(user "")
  if(NOT parent STREQUAL WORK_DIR)
    set(user ${as_user})
  endif()
  foreach(step IN ITEMS clone configure build)
    if(step STREQUAL "clone")
      set(command "${GIT}" clone --quiet "${SOURCE_DIR}" "${source}")
      set(where "${parent}")
    elseif(step STREQUAL "configure")
      if(user)
        execute_process(COMMAND chown -R 65534:65534 "${parent}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
      set(command ${user} "${CMAKE_COMMAND}" --preset package)
      set(where "${source}")
    else()
      set(command ${user} "${CMAKE_COMMAND}" --build build/package --target release)
    endif()
    execute_process(
      COMMAND sh -c "umask ${umask} && exec \"$@\"" sh
              "${CMAKE_COMMAND}" -E env "TZ=${zone}" "LC_ALL=${locale}" "HOME=${parent}"
              DEB_BUILD_OPTIONS=nocheck ${command}
      WORKING_DIRECTORY "${where}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      fail("${step} of ${copy} failed:\n${errors}")
    endif()
  endforeach()
  foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    file(SHA256 "${file}" expected)
    file(SHA256 "${source}/build/package/${name}" packed)
    message(STATUS "${copy} (umask ${umask}, TZ=${zone}, LC_ALL=${locale}, in ${parent}): "
                   "${name} ${packed}")
    if(NOT packed STREQUAL expected)
      fail("${name} from ${copy} has sha256 ${packed}, this build's ${expected}")
    endif()
  endforeach()
endforeach()
if(temporary)
  file(REMOVE_RECURSE "${temporary}")
endif()
