# The package a project uses the runner through: the same namespaced targets
# after find_package(orvex CONFIG), add_subdirectory or FetchContent.
#
#   orvex::runner       run_main, the registration macros and assertions
#   orvex::runner_main  a `main` that runs every registered check
#   orvex::orvex_elf    the image patching library
#
# Installed: one static archive per runner layer, the public headers, the
# CMake package (targets, version, orvex_discover_checks), orvex-runner.pc
# for builds without CMake, and orvex-merge-reports (tools/merge_reports),
# which merges a sharded run's report files for ORVEX_SHARD_TIMES.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The layers the runner needs, from the top down: the order a linker wants.
set(ORVEX_RUNNER_LAYERS
    runner_app runner_engine runner_options runner_report runner_term runner_model)

add_library(orvex_runner INTERFACE)
target_link_libraries(orvex_runner INTERFACE runner_app)
set_target_properties(orvex_runner PROPERTIES EXPORT_NAME runner)
add_library(orvex::runner ALIAS orvex_runner)
add_library(orvex::orvex_elf ALIAS orvex_elf)
set(orvex_exported orvex_runner orvex_elf ${ORVEX_RUNNER_LAYERS})
if(TARGET runner_main)
  add_library(orvex::runner_main ALIAS runner_main)
  list(APPEND orvex_exported runner_main)
endif()

if(NOT ORVEX_INSTALL)
  return()
endif()

set(orvex_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/orvex)

install(TARGETS ${orvex_exported} EXPORT orvexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT orvexTargets NAMESPACE orvex:: DESTINATION ${orvex_cmake_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/runner/include/runner
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
# The built-in checks' header stays behind: their table is not installed.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/crates/orvex-elf/include/orvex_elf
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp"
        PATTERN "checks.hpp" EXCLUDE)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/merge_reports DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME orvex-merge-reports)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/orvexConfig.cmake
                              INSTALL_DESTINATION ${orvex_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvexConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvexConfig.cmake
              ${PROJECT_BINARY_DIR}/orvexConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/OrvexDiscoverChecks.cmake
              ${CMAKE_CURRENT_LIST_DIR}/OrvexDiscoverChecksAdd.cmake
        DESTINATION ${orvex_cmake_dir})

# pkg-config files that find the prefix from their own place, so that
# `cmake --install --prefix` anywhere gives working files.
file(RELATIVE_PATH orvex_pc_up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" orvex_pc_up "${orvex_pc_up}")
set(orvex_pc_prefix "\${pcfiledir}/${orvex_pc_up}")
# pkg-config: the archives in link order, then what the engine needs (threads,
# and dlsym to find the real pthread_create behind its interposer).
set(orvex_pc_libs "")
foreach(layer IN LISTS ORVEX_RUNNER_LAYERS)
  get_target_property(archive ${layer} OUTPUT_NAME)
  string(APPEND orvex_pc_libs " -l${archive}")
endforeach()
if(TARGET runner_main)
  get_target_property(orvex_pc_main runner_main OUTPUT_NAME)
  set(orvex_pc_main "-l${orvex_pc_main}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvex-runner.pc.in
               ${PROJECT_BINARY_DIR}/orvex-runner.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvex-runner-main.pc.in
               ${PROJECT_BINARY_DIR}/orvex-runner-main.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvex-elf.pc.in ${PROJECT_BINARY_DIR}/orvex-elf.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvex-runner.pc ${PROJECT_BINARY_DIR}/orvex-elf.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET runner_main)
  install(FILES ${PROJECT_BINARY_DIR}/orvex-runner-main.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
