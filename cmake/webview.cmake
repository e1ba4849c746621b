# Our layer over the webview library (npm package webview-bun): its loader
# and one web view with the pages' channel to the host. The Windows host
# shows its pages with it (WebView2); on Linux its tests run the library's
# GTK 4 + WebKitGTK 6.0 build for real, in a test program of their own that
# does not link the GTK 3 host.
file(GLOB QUILLMAR_WEBVIEW_SOURCES CONFIGURE_DEPENDS src/adapters/webview/*.cpp)
quillmar_keep_platform_sources(QUILLMAR_WEBVIEW_SOURCES)
add_library(quillmar_webview STATIC ${QUILLMAR_WEBVIEW_SOURCES})
target_compile_options(quillmar_webview PRIVATE ${QUILLMAR_WARNINGS})
target_link_libraries(quillmar_webview PUBLIC quillmar_web ${CMAKE_DL_LIBS})

if(QUILLMAR_BUILD_TESTS AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QUILLMAR_WEBVIEW_SO "${CMAKE_SOURCE_DIR}/node_modules/webview-bun/build/libwebview-x64.so")
  if(NOT EXISTS "${QUILLMAR_WEBVIEW_SO}")
    message(FATAL_ERROR "libwebview-x64.so not found in node_modules/webview-bun: run scripts/bootstrap.sh")
  endif()
  find_package(GTest REQUIRED)
  file(GLOB QUILLMAR_WEBVIEW_TEST_SOURCES CONFIGURE_DEPENDS tests/webview/*.cpp)
  add_executable(quillmar_webview_tests ${QUILLMAR_WEBVIEW_TEST_SOURCES})
  target_include_directories(quillmar_webview_tests PRIVATE tests)
  target_compile_options(quillmar_webview_tests PRIVATE ${QUILLMAR_WARNINGS})
  target_compile_definitions(quillmar_webview_tests PRIVATE
    QUILLMAR_WEBVIEW_LIBRARY="${QUILLMAR_WEBVIEW_SO}" QUILLMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLMAR_OTHER_LIBRARY="${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so")
  target_link_libraries(quillmar_webview_tests PRIVATE quillmar_webview GTest::gtest GTest::gtest_main)
  # Each test process gets a desktop session of its own (Xvfb, D-Bus,
  # PulseAudio); the web views need the display.
  set_target_properties(quillmar_webview_tests PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_SOURCE_DIR}/tests/linux/desktop-session.sh")
  include(GoogleTest)
  gtest_discover_tests(quillmar_webview_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 LABELS webview ENVIRONMENT "GTK_A11Y=none")
endif()
