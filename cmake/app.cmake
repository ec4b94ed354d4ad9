# The executable and the start-up, and the tests of the foundation.
add_library(kadenza_startup STATIC src/lib.cpp)
target_link_libraries(kadenza_startup PUBLIC kadenza_shell kadenza_updater kadenza_context)

add_executable(kadenza src/main.cpp)
target_link_libraries(kadenza PRIVATE kadenza_startup)
set_target_properties(kadenza PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(foundation_tests
  tests/native/foundation/context_test.cpp
  tests/native/foundation/assets_test.cpp)
target_link_libraries(foundation_tests PRIVATE kadenza_context kadenza_shell_core PkgConfig::SODIUM GTest::gtest_main)
gtest_discover_tests(foundation_tests DISCOVERY_TIMEOUT 30)
