# The pages: the page build (Vite) into the build folder, the embedded asset
# table generated from its output and compiled into the core, and the page tests.

find_program(QUILLMAR_NODE node REQUIRED)
find_program(QUILLMAR_NPM npm REQUIRED)
find_program(QUILLMAR_BROTLI brotli REQUIRED)
find_program(QUILLMAR_RSVG rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QUILLMAR_FRONTEND_DIR "${CMAKE_SOURCE_DIR}/frontend")
set(QUILLMAR_DIST_DIR "${CMAKE_BINARY_DIR}/frontend/dist")
if(NOT EXISTS "${QUILLMAR_FRONTEND_DIR}/node_modules/vite/package.json")
  message(FATAL_ERROR "the page packages are missing in frontend/node_modules: run scripts/bootstrap.sh")
endif()

file(GLOB_RECURSE QUILLMAR_FRONTEND_SOURCES CONFIGURE_DEPENDS
  "${QUILLMAR_FRONTEND_DIR}/src/*" "${QUILLMAR_FRONTEND_DIR}/locales/*" "${QUILLMAR_FRONTEND_DIR}/icon/*")
list(APPEND QUILLMAR_FRONTEND_SOURCES
  "${QUILLMAR_FRONTEND_DIR}/index.html" "${QUILLMAR_FRONTEND_DIR}/vite.config.js"
  "${QUILLMAR_FRONTEND_DIR}/package-lock.json")

add_custom_command(
  OUTPUT "${QUILLMAR_DIST_DIR}/index.html"
  COMMAND "${QUILLMAR_NPM}" run --silent build -- --logLevel warn --outDir "${QUILLMAR_DIST_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${QUILLMAR_FRONTEND_DIR}"
  DEPENDS ${QUILLMAR_FRONTEND_SOURCES}
  COMMENT "Building the pages"
  VERBATIM)

set(QUILLMAR_ASSETS_SOURCE "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
add_custom_command(
  OUTPUT "${QUILLMAR_ASSETS_SOURCE}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/gen_assets.py" "${QUILLMAR_DIST_DIR}" "${QUILLMAR_ASSETS_SOURCE}"
  DEPENDS "${QUILLMAR_DIST_DIR}/index.html" "${CMAKE_SOURCE_DIR}/scripts/gen_assets.py"
  COMMENT "Compressing the pages into the asset table"
  VERBATIM)
target_sources(quillmar_core PRIVATE "${QUILLMAR_ASSETS_SOURCE}")

find_program(QUILLMAR_CONVERT convert REQUIRED)
set(QUILLMAR_WINDOW_ICON_SOURCE "${CMAKE_BINARY_DIR}/generated/window_icon.cpp")
add_custom_command(
  OUTPUT "${QUILLMAR_WINDOW_ICON_SOURCE}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/gen_window_icon.py"
          "${QUILLMAR_FRONTEND_DIR}/icon/icon.svg" "${QUILLMAR_WINDOW_ICON_SOURCE}"
  DEPENDS "${QUILLMAR_FRONTEND_DIR}/icon/icon.svg" "${CMAKE_SOURCE_DIR}/scripts/gen_window_icon.py"
  COMMENT "Drawing the 32 x 32 window icon"
  VERBATIM)
target_sources(quillmar_core PRIVATE "${QUILLMAR_WINDOW_ICON_SOURCE}")

if(QUILLMAR_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)  # the native build runs them
  add_test(NAME pages.unit
    COMMAND "${QUILLMAR_NODE}" node_modules/vitest/vitest.mjs run --reporter=dot
    WORKING_DIRECTORY "${QUILLMAR_FRONTEND_DIR}")
  add_test(NAME pages.browser
    COMMAND "${QUILLMAR_NODE}" --test tests/browser/
    WORKING_DIRECTORY "${QUILLMAR_FRONTEND_DIR}")
  set_tests_properties(pages.browser PROPERTIES
    LABELS browser
    TIMEOUT 300
    ENVIRONMENT "QUILLMAR_DIST=${QUILLMAR_DIST_DIR};QUILLMAR_SHOTS=${CMAKE_BINARY_DIR}/frontend/screenshots")
endif()
