# A discovered check that hangs, run by CTest with a TIMEOUT of 1 s: CTest
# kills it with SIGKILL. Captured, the line it printed is lost with the
# process; with NO_CAPTURE (--no-capture) CTest shows it.
#   cmake -DPROGRAM=<hanging_program> -DSCRIPT=<OrvexDiscoverChecksAdd.cmake> -DWORK=<dir> -P this
cmake_minimum_required(VERSION 3.25)

function(run_hanging name no_capture)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/args.cmake
"set(executable [==[${PROGRAM}]==])
set(prefix [==[]==])
set(extra_args [==[]==])
set(working_directory [==[${dir}]==])
set(properties [==[TIMEOUT;1]==])
set(timeout 30)
set(include_ignored [==[FALSE]==])
set(no_capture [==[${no_capture}]==])
set(tests_file [==[${dir}/tests.cmake]==])
")
  execute_process(COMMAND ${CMAKE_COMMAND} -D ORVEX_ARGS_FILE=${dir}/args.cmake -P ${SCRIPT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: the listing step failed")
  endif()
  # The file orvex_discover_checks includes from the build tree's test file.
  file(WRITE ${dir}/CTestTestfile.cmake "include([==[${dir}/tests.cmake]==])\n")
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${dir} --output-on-failure
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(status EQUAL 0 OR NOT out MATCHES "Timeout")
    message(FATAL_ERROR "${name}: the check did not time out:\n${out}${err}")
  endif()
  set(${name} "${out}" PARENT_SCOPE)
endfunction()

run_hanging(captured FALSE)
run_hanging(uncaptured TRUE)
if(captured MATCHES "reached the slow part")
  message(FATAL_ERROR "captured: the printed line survived (this test no longer shows the loss):\n${captured}")
endif()
if(NOT uncaptured MATCHES "reached the slow part")
  message(FATAL_ERROR "NO_CAPTURE: the printed line is lost:\n${uncaptured}")
endif()
file(READ ${WORK}/uncaptured/tests.cmake tests)
if(NOT tests MATCHES "--exact \\[=\\[prog::hangs\\]=\\] --no-capture\\)")
  message(FATAL_ERROR "NO_CAPTURE: the test does not run --no-capture:\n${tests}")
endif()
