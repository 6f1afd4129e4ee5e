# The unit tests are one program (tests/CMakeLists.txt); ctest names each
# case after the file that holds it. GoogleTest does not know a case's file,
# so each file's cases are read from its source: the TEST, TEST_F and TEST_P
# lines (a test's two names may be split across lines) and, for TEST_P, the
# INSTANTIATE_TEST_SUITE_P of its suite in the same file.

set(_cvl_space "[ \t\r\n]*")
set(_cvl_name "[A-Za-z0-9_]+")

# cvl_unit_test_filter(<source> <variable>) sets <variable> to the
# GoogleTest filter of the cases that <source> defines, e.g.
# "Flags.Bool:Flags.Int:Cases/ProxyChoice.FromEnvironment/*".
function(cvl_unit_test_filter source var)
  file(READ ${source} text)
  set(test_re "(^|\n)[ \t]*(TEST|TEST_F|TEST_P)\\(${_cvl_space}(${_cvl_name})${_cvl_space},${_cvl_space}(${_cvl_name})${_cvl_space}\\)")
  set(inst_re "(^|\n)[ \t]*INSTANTIATE_TEST_SUITE_P\\(${_cvl_space}(${_cvl_name})?${_cvl_space},${_cvl_space}(${_cvl_name})")
  # A suite instantiated with no prefix is listed as "-".
  string(REGEX MATCHALL "${inst_re}" instantiations "${text}")
  foreach(inst ${instantiations})
    string(REGEX MATCH "${inst_re}" _ "${inst}")
    set(prefix "${CMAKE_MATCH_2}")
    if(prefix STREQUAL "")
      set(prefix "-")
    endif()
    list(APPEND prefixes_of_${CMAKE_MATCH_3} "${prefix}")
  endforeach()
  set(filter)
  string(REGEX MATCHALL "${test_re}" tests "${text}")
  foreach(test ${tests})
    string(REGEX MATCH "${test_re}" _ "${test}")
    set(kind ${CMAKE_MATCH_2})
    set(suite ${CMAKE_MATCH_3})
    set(case ${CMAKE_MATCH_4})
    if(kind STREQUAL "TEST_P")
      if(NOT DEFINED prefixes_of_${suite})
        message(FATAL_ERROR "${source}: TEST_P(${suite}, ${case}) with no INSTANTIATE_TEST_SUITE_P in the file")
      endif()
      foreach(prefix ${prefixes_of_${suite}})
        if(prefix STREQUAL "-")
          list(APPEND filter "${suite}.${case}/*")
        else()
          list(APPEND filter "${prefix}/${suite}.${case}/*")
        endif()
      endforeach()
    else()
      list(APPEND filter "${suite}.${case}")
    endif()
  endforeach()
  if(NOT filter)
    message(FATAL_ERROR "${source}: no TEST, TEST_F or TEST_P found")
  endif()
  list(JOIN filter ":" filter)
  set(${var} "${filter}" PARENT_SCOPE)
endfunction()

# cvl_unit_tests_all_named(<target> <filters>) fails the build of <target>
# when it holds a case that none of the filters names (a case written in a
# way the reader above does not see would never run), or when a filter
# names a case twice over.
function(cvl_unit_tests_all_named target filters)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-filters.txt)
  string(REPLACE ";" "\n" lines "${filters}")
  file(WRITE ${list_file} "${lines}\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>" -D "EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -D "FILTERS=${list_file}" -P ${PROJECT_SOURCE_DIR}/cmake/unit-tests-check.cmake
    VERBATIM)
endfunction()
