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

add_executable(updater_tests
  ${CMAKE_SOURCE_DIR}/tests/native/updater/semver_test.cpp
)
target_link_libraries(updater_tests PRIVATE kadenza_semver GTest::gtest_main)
gtest_discover_tests(updater_tests DISCOVERY_TIMEOUT 30)
