# Shared target settings: language level, warnings, sanitizers and
# repository-relative source positions.

set(ORVEX_WARNINGS
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wnon-virtual-dtor)
# At -O3 (a Release build) GCC 12 takes libstdc++'s own "text" + string for
# an overlapping copy (-Wrestrict) wherever it inlines one; the warning says
# nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ORVEX_WARNINGS -Wno-restrict)
endif()

if(ORVEX_SANITIZE)
  set(ORVEX_SANITIZE_FLAGS -fsanitize=${ORVEX_SANITIZE} -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
endif()

# Every flag goes on our own targets only, so that a project that builds us
# with add_subdirectory or FetchContent keeps its flags as they were.
set(ORVEX_ROOT ${PROJECT_SOURCE_DIR})

function(orvex_target_flags target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${ORVEX_WARNINGS})
  if(ORVEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Failure notices print source positions; keep them relative to the
  # repository root, never the absolute build path.
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${ORVEX_ROOT}/=)
  if(ORVEX_SANITIZE_FLAGS)
    # A sanitized library needs the sanitizer runtime wherever it is linked.
    target_compile_options(${target} PRIVATE ${ORVEX_SANITIZE_FLAGS})
    target_link_options(${target} PUBLIC ${ORVEX_SANITIZE_FLAGS})
  endif()
  # Our own sources include from the repository root; what a project that
  # links us sees is runner/include and the library's include folder only.
  target_include_directories(${target} PRIVATE ${ORVEX_ROOT})
endfunction()

# orvex_module(name SOURCES ... DEPS ...): one static library per module.
function(orvex_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  orvex_target_flags(${name})
  # Installed archives carry the project's name: liborvex_runner_model.a.
  if(name MATCHES "^runner_")
    set_target_properties(${name} PROPERTIES OUTPUT_NAME orvex_${name})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# orvex_test(name SOURCES ... DEPS ...): one GoogleTest binary, registered with CTest.
function(orvex_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  orvex_target_flags(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
