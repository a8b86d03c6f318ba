# suite_add_program(<name> LIBRARIES <lib>... [TEST_SOURCES <file>...] [TEST_LIBRARIES <lib>...]
#                   [TEST_PROGRAMS <program>...])
#
# Adds one program of the suite from <name>.cpp in the calling directory, linked PRIVATE with
# LIBRARIES (suite:: names), and installs it with its manual page <name>.1, whose @PROJECT_VERSION@
# and @SUITE_DATE@ become the release's version and date. With BUILD_TESTING it also adds
# <name>_test from TEST_SOURCES, linked with TEST_LIBRARIES, which knows the program's path as
# <NAME>_PATH (and that of each of TEST_PROGRAMS the same way) and that page as <NAME>_PAGE;
# the check that the page renders
# without a warning; and the check that the page's examples print what they show.
function(suite_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;TEST_SOURCES;TEST_LIBRARIES;TEST_PROGRAMS")
  set(page "${CMAKE_CURRENT_BINARY_DIR}/${name}.1")
  configure_file(${name}.1 "${page}" @ONLY)
  set_property(GLOBAL APPEND PROPERTY SUITE_PAGES "${page}")  # for the release archive

  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} suite::command_line suite::program
                        suite::warnings suite::reproducible)
  install(TARGETS ${name} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name}_test ${arg_TEST_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${arg_TEST_LIBRARIES} suite::test_support
                        suite::warnings GTest::gtest_main)
  string(TOUPPER "${name}" upper)
  target_compile_definitions(${name}_test PRIVATE "${upper}_PAGE=\"${page}\"")
  foreach(program IN LISTS name arg_TEST_PROGRAMS)
    string(TOUPPER "${program}" upper)
    target_compile_definitions(${name}_test PRIVATE
      "${upper}_PATH=\"$<TARGET_FILE:${program}>\"")
    add_dependencies(${name}_test ${program})
  endforeach()
  gtest_discover_tests(${name}_test)

  add_test(NAME ${name}.page COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/check_page.sh" "${page}")
  set(directories "")
  foreach(program IN LISTS SUITE_PROGRAMS)
    list(APPEND directories "$<TARGET_FILE_DIR:${program}>")
  endforeach()
  add_test(NAME ${name}.examples
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/check_examples.sh" "${page}"
            "${CMAKE_CURRENT_BINARY_DIR}/${name}_examples" ${directories})
endfunction()
