# The self-updater: semantic versions, release manifest, minisign verification, HTTPS client and
# install, its plug-in, its tests and its benchmark.

foreach(dep SODIUM ARCHIVE CURL OPENSSL)
  if(NOT TARGET PkgConfig::${dep})
    if(dep STREQUAL "SODIUM")
      pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    elseif(dep STREQUAL "ARCHIVE")
      pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
    elseif(dep STREQUAL "CURL")
      pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
    else()
      pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
    endif()
  endif()
endforeach()
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

set(UPDATER_DIR ${CMAKE_SOURCE_DIR}/src/shell/plugins/updater)
add_library(kadenza_updater STATIC
  ${UPDATER_DIR}/url.cpp
  ${UPDATER_DIR}/manifest.cpp
  ${UPDATER_DIR}/release.cpp
  ${UPDATER_DIR}/minisign.cpp
  ${UPDATER_DIR}/folder_tree.cpp
  ${UPDATER_DIR}/unpack.cpp
  ${UPDATER_DIR}/release_start.cpp
  ${UPDATER_DIR}/working_folders.cpp
  ${UPDATER_DIR}/install.cpp
  ${UPDATER_DIR}/http_client.cpp
  ${UPDATER_DIR}/updater.cpp
  ${UPDATER_DIR}/settings.cpp
  ${UPDATER_DIR}/updater_plugin.cpp
)
target_link_libraries(kadenza_updater
  PUBLIC kadenza_semver kadenza_answers kadenza_bounded_json kadenza_bundle_info kadenza_text nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::SODIUM PkgConfig::ARCHIVE PkgConfig::CURL PkgConfig::OPENSSL)

set(UPDATER_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/native/updater)
add_library(kadenza_updater_test_support STATIC
  ${UPDATER_TEST_DIR}/support.cpp
  ${UPDATER_TEST_DIR}/bundles.cpp
  ${UPDATER_TEST_DIR}/test_server.cpp)
target_link_libraries(kadenza_updater_test_support PUBLIC kadenza_updater PkgConfig::HTTPLIB PkgConfig::OPENSSL PkgConfig::ARCHIVE)

add_executable(updater_tests
  ${UPDATER_TEST_DIR}/semver_test.cpp
  ${UPDATER_TEST_DIR}/url_test.cpp
  ${UPDATER_TEST_DIR}/release_test.cpp
  ${UPDATER_TEST_DIR}/minisign_test.cpp
  ${UPDATER_TEST_DIR}/folder_tree_test.cpp
  ${UPDATER_TEST_DIR}/install_test.cpp
  ${UPDATER_TEST_DIR}/release_layout_test.cpp
  ${UPDATER_TEST_DIR}/exchange_test.cpp
  ${UPDATER_TEST_DIR}/fallback_test.cpp
  ${UPDATER_TEST_DIR}/removal_test.cpp
  ${UPDATER_TEST_DIR}/working_folders_test.cpp
  ${UPDATER_TEST_DIR}/plugin_test.cpp
)
target_link_libraries(updater_tests PRIVATE kadenza_updater kadenza_updater_test_support GTest::gtest_main)
gtest_discover_tests(updater_tests DISCOVERY_TIMEOUT 30)

# Installs on a throttled loop-mounted disk: root only, 77 when it cannot run.
add_executable(updater_slow_disk_tests ${UPDATER_TEST_DIR}/slow_disk_test.cpp)
target_link_libraries(updater_slow_disk_tests PRIVATE kadenza_updater kadenza_updater_test_support GTest::gtest)
add_test(NAME updater.slow_disk COMMAND updater_slow_disk_tests)
set_tests_properties(updater.slow_disk PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)

# Benchmark, not a test: ./update_bench [megabytes] prints times, peak memory and the verification
# time against `minisign -V`.
add_executable(update_bench ${CMAKE_SOURCE_DIR}/bench/update/update_bench.cpp)
target_include_directories(update_bench PRIVATE ${UPDATER_TEST_DIR})
target_link_libraries(update_bench PRIVATE kadenza_updater kadenza_updater_test_support)
