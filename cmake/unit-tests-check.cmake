# cmake -D PROGRAM=<unit test program> [-D EMULATOR=<command>]
#       -D FILTERS=<file> -P unit-tests-check.cmake
#
# Fails when the program holds a case that none of the filters in FILTERS
# (one file's filter a line, as cmake/unit-tests.cmake writes them) names,
# or when two filters name the same case: ctest would then never run it, or
# run it under two names.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${status}")
endif()

file(STRINGS ${FILTERS} lines)
set(named)
foreach(line ${lines})
  string(REPLACE ":" ";" patterns "${line}")
  foreach(pattern ${patterns})
    if(pattern IN_LIST named)
      message(FATAL_ERROR "the unit test ${pattern} is named by two files; give one of them other names")
    endif()
    list(APPEND named "${pattern}")
  endforeach()
endforeach()

# "Suite." starts a suite, "  Case" is one of its cases; either may be
# followed by a comment ("  # GetParam() = ...").
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(suite "")
set(missing)
foreach(line ${listing})
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  (.+)$")
    set(name "${suite}${CMAKE_MATCH_1}")
    # A parameterized case, "Prefix/Suite.Case/param", is named as
    # "Prefix/Suite.Case/*".
    string(REGEX REPLACE "^([^.]*\\.[^/]*)/.*$" "\\1/*" pattern "${name}")
    if(NOT name IN_LIST named AND NOT pattern IN_LIST named)
      list(APPEND missing "${name}")
    endif()
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "unit test cases that no *_test.cpp file is seen to define "
                      "(cmake/unit-tests.cmake reads TEST, TEST_F and TEST_P lines):\n  ${missing}")
endif()
