# The shell: its transport-independent core (answers, channels, asset serving, call routing), the
# GTK + WebKitGTK application around it, and the generated context.
add_library(kadenza_shell_core STATIC
  src/shell/window/asset_serving.cpp
  src/shell/bridge/bridge.cpp
  src/shell/bridge/request_body.cpp)
target_link_libraries(kadenza_shell_core PUBLIC kadenza_answers kadenza_text kadenza_access nlohmann_json::nlohmann_json PkgConfig::GTK)

add_library(kadenza_context STATIC
  src/context/app_config.cpp
  src/context/build_context.cpp
  src/context/window_icon.cpp)
target_link_libraries(kadenza_context PUBLIC kadenza_access kadenza_semver kadenza_assets nlohmann_json::nlohmann_json)

add_library(kadenza_shell STATIC
  src/shell/window/shell_app.cpp
  src/shell/window/ways_out.cpp
  src/shell/window/builder.cpp)
target_link_libraries(kadenza_shell PUBLIC kadenza_shell_core kadenza_plugins kadenza_context PkgConfig::GTK PkgConfig::WEBKIT)
