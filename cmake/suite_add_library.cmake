# suite_add_library(<name> <source>... [PUBLIC <target>...] [PRIVATE <target>...])
#
# Adds the library <name> from the sources in the calling directory, with the source root as
# its include path, the suite's warnings and the release build's mapping of the source folder,
# and its ALIAS suite::<name>; without sources, a header-only library, whose PUBLIC targets go
# to whoever links it. Link it, and what it links, by the suite:: name: a name with "::" must be
# a target, so a misspelt one stops the configure instead of reaching the linker as a flag.
function(suite_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  if(NOT arg_UNPARSED_ARGUMENTS)
    add_library(${name} INTERFACE)
    add_library(suite::${name} ALIAS ${name})
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
    return()
  endif()
  add_library(${name} ${arg_UNPARSED_ARGUMENTS})
  add_library(suite::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE} suite::warnings
                        suite::reproducible)
endfunction()
