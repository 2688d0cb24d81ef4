# Run after a checks executable is built (orvex_discover_checks): lists its
# checks and writes the CTest file that adds one test per check.
#   cmake -D ORVEX_ARGS_FILE=<file written by orvex_discover_checks> -P this file
cmake_minimum_required(VERSION 3.25)

include(${ORVEX_ARGS_FILE})

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QUORC_BOOTSTRAP=1 ORVEX_LIST_CHECK_KIND=1
          ${executable} --list -Z unstable-options --format json
  WORKING_DIRECTORY ${working_directory}
  TIMEOUT ${timeout}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${tests_file})
  message(FATAL_ERROR "Listing the checks of ${executable} failed (${status}):\n"
                      "${listing_errors}${listing}")
endif()

# Written into bracket arguments: no text can end one early.
function(bracket out text)
  set(eq "=")
  while(text MATCHES "\\]${eq}\\]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

# One JSON event per line. Semicolons and brackets, which a CMake list would
# take apart, stand in as control characters: the JSON text escapes every
# one of those, so none occurs in the listing itself.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(REPLACE ";" "${semicolon}" listing "${listing}")
string(REPLACE "[" "${open}" listing "${listing}")
string(REPLACE "]" "${close}" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

bracket(executable_arg "${executable}")
bracket(directory_arg "${working_directory}")
set(extra "")
foreach(arg IN LISTS extra_args)
  bracket(quoted "${arg}")
  string(APPEND extra " ${quoted}")
endforeach()
if("${include_ignored}" STREQUAL "TRUE")
  string(APPEND extra " --include-ignored")
endif()
if("${no_capture}" STREQUAL "TRUE")
  string(APPEND extra " --no-capture")
endif()
set(common_properties "")
foreach(item IN LISTS properties)
  bracket(quoted "${item}")
  string(APPEND common_properties " ${quoted}")
endforeach()

set(script "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  string(JSON event ERROR_VARIABLE bad GET "${line}" event)
  if(NOT "${bad}" STREQUAL "NOTFOUND")
    message(FATAL_ERROR "${executable}: not a listing line: ${line}")
  endif()
  if(NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON type GET "${line}" type)
  string(JSON name GET "${line}" name)
  string(JSON ignore GET "${line}" ignore)
  string(JSON kind ERROR_VARIABLE no_kind GET "${line}" check_kind)
  if(NOT "${no_kind}" STREQUAL "NOTFOUND")
    set(kind unknown)
  endif()
  set(labels ${kind})
  if(type STREQUAL "benchmark")
    list(APPEND labels benchmark)
  endif()

  bracket(test_name "${prefix}${name}")
  bracket(name_arg "${name}")
  string(APPEND script
         "add_test(${test_name} ${executable_arg} --exact ${name_arg}${extra})\n"
         "set_tests_properties(${test_name} PROPERTIES WORKING_DIRECTORY ${directory_arg}"
         " LABELS \"${labels}\"")
  if("${ignore}" STREQUAL "ON" AND NOT "${include_ignored}" STREQUAL "TRUE")
    string(APPEND script " DISABLED TRUE")
  endif()
  # A name that matches nothing would run no check and still exit 0.
  string(APPEND script " FAIL_REGULAR_EXPRESSION \"running 0 tests\"${common_properties})\n")
  math(EXPR count "${count} + 1")
endforeach()

file(WRITE ${tests_file} "# ${count} checks of ${executable}\n${script}")
