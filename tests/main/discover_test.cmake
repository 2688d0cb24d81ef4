# orvex_discover_checks' listing step run on a program of registered checks:
# the tests it writes, once plain and once with a prefix, extra arguments and
# ignored checks included.
#   cmake -DPROGRAM=<executable> -DSCRIPT=<OrvexDiscoverChecksAdd.cmake> -DWORK=<dir> -P this
cmake_minimum_required(VERSION 3.25)

function(discover name prefix extra include_ignored)
  set(args_file ${WORK}/${name}_args.cmake)
  file(WRITE ${args_file}
"set(executable [==[${PROGRAM}]==])
set(prefix [==[${prefix}]==])
set(extra_args [==[${extra}]==])
set(working_directory [==[${WORK}]==])
set(properties [==[TIMEOUT;5]==])
set(timeout 30)
set(include_ignored [==[${include_ignored}]==])
set(tests_file [==[${WORK}/${name}.cmake]==])
")
  execute_process(COMMAND ${CMAKE_COMMAND} -D ORVEX_ARGS_FILE=${args_file} -P ${SCRIPT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: the listing step failed")
  endif()
  file(READ ${WORK}/${name}.cmake text)
  set(${name} "${text}" PARENT_SCOPE)
endfunction()

function(expect what text needle)
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no\n${needle}\nin\n${text}")
  endif()
endfunction()

function(expect_count what text needle want)
  string(REGEX MATCHALL "${needle}" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL want)
    message(FATAL_ERROR "${what}: ${count} times ${needle}, not ${want}, in\n${text}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK})
discover(plain "" "" FALSE)
expect_count(plain "${plain}" "add_test\\(" 6)
expect(plain "${plain}" "add_test([=[prog::skipped]=] [=[${PROGRAM}]=] --exact [=[prog::skipped]=])")
expect(plain "${plain}"
       "set_tests_properties([=[prog::skipped]=] PROPERTIES WORKING_DIRECTORY [=[${WORK}]=] LABELS \"unit\" DISABLED TRUE FAIL_REGULAR_EXPRESSION \"running 0 tests\" [=[TIMEOUT]=] [=[5]=])")
expect(plain "${plain}" "add_test([=[prog::remainder::even]=] [=[${PROGRAM}]=] --exact [=[prog::remainder::even]=])")
expect_count(plain "${plain}" "DISABLED" 1)

discover(all "p: " "--test-threads;1" TRUE)
expect(all "${all}"
       "add_test([=[p: prog::skipped]=] [=[${PROGRAM}]=] --exact [=[prog::skipped]=] [=[--test-threads]=] [=[1]=] --include-ignored)")
expect_count(all "${all}" "DISABLED" 0)
expect_count(all "${all}" "--include-ignored\\)" 6)
expect_count(all "${all}" "add_test\\(" 6)
