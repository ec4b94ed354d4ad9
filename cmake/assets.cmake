# The asset-table generator (a host tool) and the generated table of the page's four files.
add_executable(asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen/asset_gen.cpp)
target_link_libraries(asset_gen PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(KADENZA_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets.cpp)
add_custom_command(
  OUTPUT ${KADENZA_ASSETS_CPP}
  COMMAND asset_gen ${KADENZA_DIST} ${KADENZA_ASSETS_CPP} /assets/index-DpIFPhRw.js
  DEPENDS asset_gen ${CMAKE_BINARY_DIR}/page-build.stamp
  COMMENT "Embedding the page's assets"
  VERBATIM)

add_library(kadenza_assets STATIC ${KADENZA_ASSETS_CPP} ${CMAKE_SOURCE_DIR}/src/context/assets.cpp)
# The page build runs in its own target only; a parallel second copy of it (and of npm ci) would race.
add_dependencies(kadenza_assets page)
target_link_libraries(kadenza_assets PUBLIC PkgConfig::BROTLI)
