# The self-updater: semantic versions, release manifest, minisign verification, HTTPS client and
# install, plus its tests and benchmark.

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

# Semantic versions are shared with the context (the package version); whoever comes first defines them.
if(NOT TARGET kadenza_semver)
  add_library(kadenza_semver STATIC ${CMAKE_SOURCE_DIR}/src/common/semver.cpp)
endif()

set(UPDATER_DIR ${CMAKE_SOURCE_DIR}/src/shell/plugins/updater)
add_library(kadenza_updater STATIC
  ${UPDATER_DIR}/url.cpp
  ${UPDATER_DIR}/manifest.cpp
  ${UPDATER_DIR}/release.cpp
  ${UPDATER_DIR}/minisign.cpp
  ${UPDATER_DIR}/install.cpp
)
target_link_libraries(kadenza_updater PUBLIC kadenza_semver nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::SODIUM PkgConfig::ARCHIVE PkgConfig::CURL PkgConfig::OPENSSL)

set(UPDATER_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/native/updater)
add_executable(updater_tests
  ${UPDATER_TEST_DIR}/semver_test.cpp
  ${UPDATER_TEST_DIR}/url_test.cpp
  ${UPDATER_TEST_DIR}/release_test.cpp
  ${UPDATER_TEST_DIR}/minisign_test.cpp
  ${UPDATER_TEST_DIR}/install_test.cpp
  ${UPDATER_TEST_DIR}/support.cpp
)
target_link_libraries(updater_tests PRIVATE kadenza_updater PkgConfig::ARCHIVE GTest::gtest_main)
gtest_discover_tests(updater_tests DISCOVERY_TIMEOUT 30)
