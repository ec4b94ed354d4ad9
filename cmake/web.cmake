# The page: npm ci (when the lock file changes) and the Vite build into dist/.
find_program(NPM npm REQUIRED)
set(KADENZA_WEB ${CMAKE_SOURCE_DIR}/web)
set(KADENZA_DIST ${CMAKE_SOURCE_DIR}/dist)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/npm-ci.stamp
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/npm-ci.stamp
  DEPENDS ${KADENZA_WEB}/package.json ${KADENZA_WEB}/package-lock.json
  WORKING_DIRECTORY ${KADENZA_WEB}
  COMMENT "Installing the page's packages"
  VERBATIM)

file(GLOB_RECURSE KADENZA_WEB_SOURCES CONFIGURE_DEPENDS
  ${KADENZA_WEB}/src/*.ts ${KADENZA_WEB}/src/*.tsx ${KADENZA_WEB}/src/*.css ${KADENZA_WEB}/public/*)
list(FILTER KADENZA_WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/page-build.stamp
  COMMAND ${NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page-build.stamp
  DEPENDS ${CMAKE_BINARY_DIR}/npm-ci.stamp ${KADENZA_WEB_SOURCES}
          ${KADENZA_WEB}/index.html ${KADENZA_WEB}/vite.config.ts ${KADENZA_WEB}/tsconfig.json
  WORKING_DIRECTORY ${KADENZA_WEB}
  COMMENT "Building the page into dist/"
  VERBATIM)
add_custom_target(page ALL DEPENDS ${CMAKE_BINARY_DIR}/page-build.stamp)
