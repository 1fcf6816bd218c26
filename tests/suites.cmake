# Read by ctest: a test program's suites, a few neighbours to an entry, each
# entry run as one process with a filter. A sanitized process takes a
# quarter of a second to start and to check for leaks at its end; most
# suites are a handful of short tests. A value-parameterised suite
# ("Prefix/Suite") keeps an entry per test: each of its tests is a matrix of
# its own; so does a suite named in OSTREL_SUITES_APART.
# A test named in OSTREL_SUITES_ALONE keeps an entry too, run while no other
# entry runs.
# Set by the caller: OSTREL_SUITES_PROGRAM, OSTREL_SUITES_RUNNER, OSTREL_SUITES_DIR,
# OSTREL_SUITES_TIMEOUT, OSTREL_SUITES_APART, OSTREL_SUITES_ALONE.
execute_process(COMMAND "${OSTREL_SUITES_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${OSTREL_SUITES_DIR}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors
  RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OSTREL_SUITES_PROGRAM} --gtest_list_tests: ${status}\n${listing}${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# Neighbouring suites, up to this many, share an entry named after them all.
set(group_size 8)
set(group "")
set(group_tests 0)
# An entry runs its program through run_entry (tests/entry_check/), which
# passes it only when the program's own process printed the closing line of
# tests/support/test_main.cpp with the count the entry gave it and then
# exited with status 0: a process that execs or exits away ran fewer, a line
# from a child it forked or followed by another status says nothing. Tests
# that skipped make the status 77, shown as skipped; the test command makes
# a skip a failure. A sanitizer's report after that line (from a static
# destructor) fails the entry too.
macro(add_entry entry count filter)
  add_test("${entry}" "${OSTREL_SUITES_RUNNER}" ${count} "${OSTREL_SUITES_PROGRAM}" "--gtest_filter=${filter}")
  set_tests_properties("${entry}" PROPERTIES WORKING_DIRECTORY "${OSTREL_SUITES_DIR}"
    TIMEOUT ${OSTREL_SUITES_TIMEOUT}
    SKIP_RETURN_CODE 77
    FAIL_REGULAR_EXPRESSION "SUMMARY: [A-Za-z]+Sanitizer")
endmacro()
macro(add_group)
  list(LENGTH group grouped)
  if(grouped GREATER 0)
    string(REPLACE ";" "+" group_name "${group}")
    string(REPLACE ";" ".*:" group_filter "${group}")
    add_entry("${group_name}" ${group_tests} "${group_filter}.*")
    set(group "")
    set(group_tests 0)
  endif()
endmacro()
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    # ctest reads this under the oldest policies: no IN_LIST.
    list(FIND OSTREL_SUITES_APART "${suite}" named)
    set(apart OFF)
    if(suite MATCHES "/" OR NOT named EQUAL -1)
      set(apart ON)
    endif()
    if(NOT apart)
      list(LENGTH group grouped)
      if(grouped EQUAL group_size)
        add_group()
      endif()
      list(APPEND group "${suite}")
    endif()
  elseif(line MATCHES "^  ([^ #]+)")
    set(name "${suite}.${CMAKE_MATCH_1}")
    # A disabled test is listed but never runs.
    set(runs 1)
    if(name MATCHES "(^|[./])DISABLED_")
      set(runs 0)
    endif()
    list(FIND OSTREL_SUITES_ALONE "${name}" alone)
    if(apart OR NOT alone EQUAL -1)
      add_entry("${name}" ${runs} "${name}")
      if(NOT alone EQUAL -1)
        set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
      endif()
    else()
      math(EXPR group_tests "${group_tests} + ${runs}")
    endif()
  endif()
endforeach()
add_group()
