# orvex_discover_checks(target
#                       [PREFIX prefix]
#                       [EXTRA_ARGS arg...]
#                       [WORKING_DIRECTORY dir]
#                       [PROPERTIES name value...]
#                       [DISCOVERY_TIMEOUT seconds]
#                       [INCLUDE_IGNORED]
#                       [NO_CAPTURE])
#
# After `target` (an executable of checks) is built, lists its checks and
# adds one CTest test per check, named "{prefix}{check name}", that runs
# exactly that check: `target --exact {name} {extra args}`. Each test has the
# label of the check's kind (unit, integration, doc or unknown), benchmarks
# also "benchmark". Ignored checks are added disabled, or run with
# --include-ignored when INCLUDE_IGNORED is given. With NO_CAPTURE each test
# runs its check with --no-capture: what the check prints goes out line by
# line as it prints, so a check that CTest kills at its TIMEOUT (SIGKILL)
# still shows every complete line it printed; captured, it would be lost
# with the process.
#
# The listing is the JSON one with the check kind in it (ORVEX_LIST_CHECK_KIND);
# the gate that it needs is opened for the listing only, never for the tests.
# With a multi-configuration generator (Ninja Multi-Config) each configuration
# is listed when it is built, and `ctest -C {config}` runs that configuration's
# tests.
function(orvex_discover_checks target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INCLUDE_IGNORED;NO_CAPTURE"
                        "PREFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvex_discover_checks: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "orvex_discover_checks: ${target} is not a target")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 30)
  endif()

  # One file per call, so that a target may be discovered twice (two prefixes).
  get_property(counter TARGET ${target} PROPERTY ORVEX_DISCOVERY_COUNT)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY ORVEX_DISCOVERY_COUNT ${counter})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_checks_${counter})
  # A file per configuration where there are several, named after it.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(config_suffix "_$<CONFIG>")
  else()
    set(config_suffix "")
  endif()
  set(tests_file ${base}${config_suffix}.cmake)
  set(include_file ${base}_include.cmake)
  set(args_file ${base}_args${config_suffix}.cmake)

  # Arguments reach the script through a file: lists and any byte survive.
  file(GENERATE OUTPUT ${args_file} CONTENT
"set(executable [==[$<TARGET_FILE:${target}>]==])
set(prefix [==[${arg_PREFIX}]==])
set(extra_args [==[${arg_EXTRA_ARGS}]==])
set(working_directory [==[${arg_WORKING_DIRECTORY}]==])
set(properties [==[${arg_PROPERTIES}]==])
set(timeout [==[${arg_DISCOVERY_TIMEOUT}]==])
set(include_ignored [==[${arg_INCLUDE_IGNORED}]==])
set(no_capture [==[${arg_NO_CAPTURE}]==])
set(tests_file [==[${tests_file}]==])
")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D ORVEX_ARGS_FILE=${args_file}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/OrvexDiscoverChecksAdd.cmake
    BYPRODUCTS ${tests_file}
    COMMENT "Listing the checks of ${target}"
    VERBATIM)

  # CTest names the configuration it runs in CTEST_CONFIGURATION_TYPE; run
  # without -C, the placeholder test says what is missing.
  if(multi_config)
    set(tests_file_text
"string(CONCAT tests_file [==[${base}_]==] \"\${CTEST_CONFIGURATION_TYPE}\" .cmake)
if(\"\${CTEST_CONFIGURATION_TYPE}\" STREQUAL \"\")
  add_test([==[${target}_NEEDS_ctest_-C_CONFIG]==] [==[${target}_NEEDS_ctest_-C_CONFIG]==])
  return()
endif()")
  else()
    set(tests_file_text "set(tests_file [==[${tests_file}]==])")
  endif()
  file(WRITE ${include_file}
"${tests_file_text}
if(EXISTS \"\${tests_file}\")
  include(\"\${tests_file}\")
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
