# Shared target settings: language level, warnings, sanitizers and
# repository-relative source positions.

set(ORVEX_WARNINGS
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wnon-virtual-dtor)

if(ORVEX_SANITIZE)
  set(ORVEX_SANITIZE_FLAGS -fsanitize=${ORVEX_SANITIZE} -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
  add_compile_options(${ORVEX_SANITIZE_FLAGS})
  add_link_options(${ORVEX_SANITIZE_FLAGS})
endif()

# Failure notices print source positions; keep them relative to the
# repository root, never the absolute build path.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

function(orvex_target_flags target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${ORVEX_WARNINGS})
  if(ORVEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# orvex_module(name SOURCES ... DEPS ...): one static library per module.
function(orvex_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  orvex_target_flags(${name})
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
