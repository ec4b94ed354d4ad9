# The shell's service plug-ins (app, dialog, fs, menu, process, opener), the file scope, the dialog
# backends and the drop hook, with their unit tests.

if(NOT TARGET PkgConfig::GTK)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()
if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()


add_library(kadenza_plugins STATIC
  ${CMAKE_SOURCE_DIR}/src/shell/access/file_scope.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/dialog_backend.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/access/drop_scope.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/plugins.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/app/app_plugin.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/dialog/dialog_options.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/dialog/dialog_plugin.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/fs/file_access.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/fs/file_order.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/fs/fs_plugin.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/fs/no_follow_open.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/menu/menu_model.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/menu/menu_bar.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/menu/menu_plugin.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/process/relaunch.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/process/process_plugin.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins/opener/opener_plugin.cpp)
target_link_libraries(kadenza_plugins PUBLIC PkgConfig::GTK PkgConfig::WEBKIT nlohmann_json::nlohmann_json kadenza_semver kadenza_text kadenza_answers kadenza_bundle_info)

file(GLOB KADENZA_PLUGINS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/plugins/*.cpp)
add_executable(plugins_tests ${KADENZA_PLUGINS_TEST_SOURCES})
target_link_libraries(plugins_tests PRIVATE kadenza_plugins GTest::gtest_main)
gtest_discover_tests(plugins_tests DISCOVERY_TIMEOUT 30)
