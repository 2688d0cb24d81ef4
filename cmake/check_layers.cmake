# The layering rule: which folders each folder's sources may include from.
# Run as a test: cmake -DSOURCE_DIR=<repository> -P cmake/check_layers.cmake
# An include of a project header that its folder may not use fails it, with
# the file, the line and the rule.
#
# Folders name project headers by the path they are included by: "runner"
# is the public surface (runner/include/runner, included as <runner/x.hpp>),
# "runner/model" and so on the layers, "orvex_elf" the library's headers.

set(layers
  "runner/include/runner: runner"
  "runner/model: runner runner/model"
  "runner/term: runner/term"
  "runner/options: runner runner/model runner/options"
  "runner/report: runner runner/model runner/term runner/report"
  "runner/engine: runner runner/model runner/engine"
  "runner/app: runner runner/model runner/term runner/options runner/report runner/engine runner/app"
  "runner/main: runner"
  # The library's own part needs nothing; its built-in checks use the public surface.
  "crates/orvex-elf: orvex_elf runner")

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: pass -DSOURCE_DIR=<repository root>")
endif()

set(violations 0)
foreach(layer IN LISTS layers)
  string(REGEX MATCH "^([^:]+): (.*)$" _ "${layer}")
  set(folder "${CMAKE_MATCH_1}")
  set(allowed_text "${CMAKE_MATCH_2}")
  string(REPLACE " " ";" allowed "${allowed_text}")
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    message(FATAL_ERROR "check_layers: folder ${folder} does not exist")
  endif()
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    # The public surface is a folder of its own inside runner/include.
    if(NOT folder STREQUAL "runner/include/runner" AND file MATCHES "^runner/include/")
      continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${file}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]((runner|orvex_elf)(/[^>\"]*)?)/[^/>\"]+[>\"]")
        continue()
      endif()
      set(from "${CMAKE_MATCH_1}")
      if(NOT from IN_LIST allowed)
        message(SEND_ERROR "${file}:${number}: includes from ${from}; ${folder} may include "
                           "only from: ${allowed_text}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "check_layers: ${violations} include(s) against the layering")
endif()
message(STATUS "check_layers: every include keeps to its layer")
