# The executable and the start-up, and the tests of the foundation.
add_library(kadenza_startup STATIC src/lib.cpp src/out_of_memory.cpp)
target_link_libraries(kadenza_startup PUBLIC kadenza_shell kadenza_updater kadenza_context)

add_executable(kadenza src/main.cpp)
target_link_libraries(kadenza PRIVATE kadenza_startup)
set_target_properties(kadenza PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(foundation_tests
  tests/native/foundation/context_test.cpp
  tests/native/foundation/assets_test.cpp
  tests/native/foundation/bounded_json_test.cpp
  tests/native/foundation/request_body_test.cpp)
target_link_libraries(foundation_tests PRIVATE kadenza_context kadenza_shell_core PkgConfig::SODIUM GTest::gtest_main)
gtest_discover_tests(foundation_tests DISCOVERY_TIMEOUT 30)

# Window tests: the real start-up and shell with the scripted dialog backend, driven by page scripts.
add_executable(kadenza_window_driver tests/window/driver.cpp tests/window/read_gate.cpp)
target_link_libraries(kadenza_window_driver PRIVATE kadenza_startup)

# Debian's interpreter, which has the Debian python3-* packages the checks use.
find_program(Python3_EXECUTABLE python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
foreach(scenario bridge main_screen updater files killed_write readonly_folder full_disk frames large_body export_workers request_bodies disk_writes
    held_reads bridge_key ways_out web_process page_state)
  add_test(NAME window.${scenario}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/run_scenario.py
            $<TARGET_FILE:kadenza_window_driver> ${CMAKE_SOURCE_DIR}/tests/window/${scenario}.js)
  set_tests_properties(window.${scenario} PROPERTIES TIMEOUT 300 RESOURCE_LOCK display SKIP_RETURN_CODE 77
    ENVIRONMENT "KADENZA_ARTIFACTS=${CMAKE_SOURCE_DIR}/artifacts")
endforeach()

# Saves on more kinds of file system, and two saves of one file at once.
foreach(disks saves races)
  add_test(NAME window.disk_${disks}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/run_scenario.py
            $<TARGET_FILE:kadenza_window_driver> ${CMAKE_SOURCE_DIR}/tests/window/disk_writes.js disks=${disks} timeout=240)
  set_tests_properties(window.disk_${disks} PROPERTIES TIMEOUT 300 RESOURCE_LOCK display SKIP_RETURN_CODE 77
    ENVIRONMENT "KADENZA_ARTIFACTS=${CMAKE_SOURCE_DIR}/artifacts")
endforeach()

# The user's own GTK message dialogs instead of the scripted ones.
add_test(NAME window.message_dialogs
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/run_scenario.py
          $<TARGET_FILE:kadenza_window_driver> ${CMAKE_SOURCE_DIR}/tests/window/message_dialogs.js dialogs=gtk timeout=240)
set_tests_properties(window.message_dialogs PROPERTIES TIMEOUT 300 RESOURCE_LOCK display SKIP_RETURN_CODE 77
  ENVIRONMENT "KADENZA_ARTIFACTS=${CMAKE_SOURCE_DIR}/artifacts")

# The start-up as a process: fatal failures and the real executable's window.
add_executable(kadenza_startup_driver tests/process/startup_driver.cpp)
target_link_libraries(kadenza_startup_driver PRIVATE kadenza_startup)
add_test(NAME process.startup COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/process/test_startup.py)
set_tests_properties(process.startup PROPERTIES ENVIRONMENT "KADENZA_BUILD=${CMAKE_BINARY_DIR}" TIMEOUT 300 RESOURCE_LOCK display)

add_executable(bench_asset_get bench/startup/asset_get.cpp)
target_link_libraries(bench_asset_get PRIVATE kadenza_assets)

# The workbook benchmark's native peer (bench/workbook/run.py), built where libxlsxwriter is installed.
pkg_check_modules(XLSXWRITER IMPORTED_TARGET xlsxwriter)
if(XLSXWRITER_FOUND)
  add_executable(bench_xlsxwriter_peer bench/workbook/xlsxwriter_peer.c)
  target_compile_options(bench_xlsxwriter_peer PRIVATE -O2)
  target_link_libraries(bench_xlsxwriter_peer PRIVATE PkgConfig::XLSXWRITER)
endif()
