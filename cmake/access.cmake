# Access: the permission catalogs, the command grant table derived from them at build time, and
# the access check. kadenza_access is what the application links.

# Catalog data, the reference expansion and the glob matcher: shared by the build-time
# generator and the run-time library, so both see the same catalogs.
add_library(kadenza_access_data STATIC
  src/context/permissions.cpp
  src/context/catalogs/catalog_source.cpp
  src/context/catalogs/core_catalogs.cpp
  src/context/catalogs/plugin_catalogs.cpp
  src/context/catalogs/fs_catalog.cpp
  src/context/grants.cpp
  src/context/grants_derivation.cpp
  src/shell/access/glob.cpp)
target_include_directories(kadenza_access_data PUBLIC ${CMAKE_SOURCE_DIR}/src)

add_executable(grant_gen tools/grant_gen/main.cpp)
target_link_libraries(grant_gen PRIVATE kadenza_access_data nlohmann_json::nlohmann_json)

# The generator fails, and with it the build, unless the derived table has exactly these counts.
set(KADENZA_CAPABILITIES ${CMAKE_SOURCE_DIR}/capabilities/main.json)
set(KADENZA_GRANT_TABLE ${CMAKE_BINARY_DIR}/generated/context/command_grant_table.cpp)
add_custom_command(
  OUTPUT ${KADENZA_GRANT_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/context
  COMMAND grant_gen
    --output ${KADENZA_GRANT_TABLE}
    --capability ${KADENZA_CAPABILITIES}
    --expect-keys 119
    --expect-grants 121
    --expect-denied 0
    --expect-multiple "plugin:fs|mkdir=2"
    --expect-multiple "plugin:process|restart=2"
    --expect-key "plugin:fs|scope-app-index"
    --expect-key "plugin:fs|scope-app-recursive"
    --expect-global fs
  DEPENDS grant_gen ${KADENZA_CAPABILITIES}
  COMMENT "Deriving the command grant table"
  VERBATIM)

add_library(kadenza_access STATIC
  ${KADENZA_GRANT_TABLE}
  src/shell/access/access_authority.cpp)
target_link_libraries(kadenza_access PUBLIC kadenza_access_data kadenza_text)

add_executable(access_tests
  tests/native/access/catalogs_test.cpp
  tests/native/access/fs_catalog_test.cpp
  tests/native/access/grant_table_test.cpp
  tests/native/access/access_check_test.cpp
  tests/native/access/glob_test.cpp)
target_link_libraries(access_tests PRIVATE kadenza_access GTest::gtest_main)
gtest_discover_tests(access_tests TEST_PREFIX "access.")
