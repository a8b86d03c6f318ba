# Stops the configure of a workflow that lacks a Debian package of its line of
# debian_packages.txt, naming the packages and the command that installs them, before a find
# fails on one of them. Each preset sets SUITE_WORKFLOW to its own name; a configure without
# one, such as the Debian package build's, or a system without dpkg-query, checks nothing.
find_program(DPKG_QUERY_PROGRAM dpkg-query)
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../debian_packages.txt" line REGEX "^${SUITE_WORKFLOW}:")
if(SUITE_WORKFLOW AND DPKG_QUERY_PROGRAM AND line)
  string(REGEX REPLACE "^[^:]*:" "" packages "${line}")
  separate_arguments(packages UNIX_COMMAND "${packages}")
  execute_process(COMMAND "${DPKG_QUERY_PROGRAM}" -W "-f=\${db:Status-Status} \${Package}\n"
                          ${packages}
    OUTPUT_VARIABLE statuses ERROR_QUIET)
  # What the tests only skip without, saying why: a missing one is named, not refused.
  set(optional acl bindfs blhc)
  set(missing "")
  foreach(package IN LISTS packages)
    string(FIND "\n${statuses}" "\ninstalled ${package}\n" found)
    if(found EQUAL -1 AND package IN_LIST optional)
      message(WARNING "${package} is not installed: the tests that need it are skipped")
    elseif(found EQUAL -1)
      list(APPEND missing "${package}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing " " missing)
    message(FATAL_ERROR "The ${SUITE_WORKFLOW} workflow needs Debian packages that are not "
      "installed: ${missing}. As root, in the clone, this installs the packages of its line of "
      "debian_packages.txt (outside the clone, sed fails and apt is not called):\n"
      "  apt-get update\n"
      "  packages=$(sed -n 's/^${SUITE_WORKFLOW}://p' debian_packages.txt) && "
      "apt-get install --no-install-recommends $packages\n")
  endif()
endif()
