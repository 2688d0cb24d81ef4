# The loop of shards balanced by times, as a user runs it: the fixture in 4
# shards by position writing report files, tools/merge_reports making one
# file of them, then 3 shards balanced by it; each of the 240 checks must run
# in exactly one of the 3, and the merged file must list all 240 cases.
#   cmake -DPROGRAM=<fixture_table> -DMERGE=<tools/merge_reports> -DPYTHON=<python3> -DWORK=<dir> -P this
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(index RANGE 3)
  file(MAKE_DIRECTORY ${WORK}/logs/shard_${index}_of_4)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TEST_TOTAL_SHARDS=4 TEST_SHARD_INDEX=${index}
            XML_OUTPUT_FILE=${WORK}/logs/shard_${index}_of_4/test.xml ${PROGRAM} -q
    OUTPUT_QUIET)  # status 101: 5 checks fail by design
endforeach()
execute_process(COMMAND ${PYTHON} ${MERGE} -o ${WORK}/times.xml ${WORK}/logs
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "merge_reports failed (${status}): ${err}")
endif()
file(READ ${WORK}/times.xml merged)
string(REGEX MATCHALL "<testcase " cases "${merged}")
list(LENGTH cases count)
if(NOT count EQUAL 240)
  message(FATAL_ERROR "the merged file has ${count} cases, not 240")
endif()

set(ran "")
foreach(index RANGE 2)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=${index}
            ORVEX_SHARD_TIMES=${WORK}/times.xml ${PROGRAM} --test-threads 2
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT out MATCHES "test result: ")
    message(FATAL_ERROR "shard ${index}: no summary\n${out}${err}")
  endif()
  string(REGEX MATCHALL "test table::check_[0-9]+ \\.\\.\\. [a-zA-Z]+" lines "${out}")
  list(APPEND ran ${lines})
endforeach()
list(TRANSFORM ran REPLACE "test (table::check_[0-9]+) .*" "\\1")
list(LENGTH ran total)
list(REMOVE_DUPLICATES ran)
list(LENGTH ran distinct)
if(NOT total EQUAL 240 OR NOT distinct EQUAL 240)
  message(FATAL_ERROR "3 balanced shards ran ${total} checks, ${distinct} distinct, not 240")
endif()
