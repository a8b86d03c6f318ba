# Clones the commit of SOURCE_DIR twice under WORK_DIR, at paths of different lengths, packs the
# release files in each clone with the package preset, one after the other, and fails unless
# every file of FILES comes out of both with the same bytes. The second copy is cloned and packed
# under another umask, time zone and locale than the first, none of which may show in the bytes.
# The copies' package builds skip their tests (DEB_BUILD_OPTIONS=nocheck), which this build ran.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(copies one a-second-copy-at-a-longer-path)
# Per copy: umask, TZ, LC_ALL. "XST-13:45" is a POSIX zone thirteen and three quarter hours
# ahead, which needs no zone files.
set(one_setting 022 UTC0 C)
set(a-second-copy-at-a-longer-path_setting 077 XST-13:45 C.UTF-8)
foreach(copy IN LISTS copies)
  list(GET ${copy}_setting 0 umask)
  list(GET ${copy}_setting 1 zone)
  list(GET ${copy}_setting 2 locale)
  set(source "${WORK_DIR}/${copy}/src")
  foreach(step IN ITEMS clone configure build)
    if(step STREQUAL "clone")
      set(command "${GIT}" clone --quiet "${SOURCE_DIR}" "${source}")
      set(where "${WORK_DIR}")
    elseif(step STREQUAL "configure")
      set(command "${CMAKE_COMMAND}" --preset package)
      set(where "${source}")
    else()
      set(command "${CMAKE_COMMAND}" --build build/package --target release)
    endif()
    execute_process(
      COMMAND sh -c "umask ${umask} && exec \"$@\"" sh
              "${CMAKE_COMMAND}" -E env "TZ=${zone}" "LC_ALL=${locale}"
              DEB_BUILD_OPTIONS=nocheck ${command}
      WORKING_DIRECTORY "${where}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${step} of ${copy} failed:\n${errors}")
    endif()
  endforeach()
  foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    file(SHA256 "${file}" expected)
    file(SHA256 "${source}/build/package/${name}" packed)
    message(STATUS "${copy} (umask ${umask}, TZ=${zone}, LC_ALL=${locale}): ${name} ${packed}")
    if(NOT packed STREQUAL expected)
      message(FATAL_ERROR "${name} from ${copy} has sha256 ${packed}, this build's ${expected}")
    endif()
  endforeach()
endforeach()
