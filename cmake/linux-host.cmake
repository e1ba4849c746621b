# The Linux desktop host: GTK 3 + WebKitGTK 4.1 windows, AppIndicator tray,
# X11 shortcuts and typing, PulseAudio capture; and the `quillmar` program.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

pkg_check_modules(LINUX_HOST REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libpulse x11 xext xtst xi libsecret-1)

file(GLOB QUILLMAR_LINUX_SOURCES CONFIGURE_DEPENDS src/hosts/linux/*.cpp)
list(FILTER QUILLMAR_LINUX_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(quillmar_linux STATIC ${QUILLMAR_LINUX_SOURCES})
target_compile_options(quillmar_linux PRIVATE ${QUILLMAR_WARNINGS})
target_link_libraries(quillmar_linux PUBLIC quillmar_core quillmar_web quillmar_posix PkgConfig::LINUX_HOST)

if(EXISTS "${CMAKE_SOURCE_DIR}/src/hosts/linux/main.cpp")
  add_executable(quillmar src/hosts/linux/main.cpp)
  target_compile_options(quillmar PRIVATE ${QUILLMAR_WARNINGS})
  target_link_libraries(quillmar PRIVATE quillmar_linux quillmar_curl quillmar_png)
  # The model check runs as a program of its own beside this one.
  if(TARGET quillmar-model-check)
    add_dependencies(quillmar quillmar-model-check)
    install(TARGETS quillmar-model-check RUNTIME DESTINATION bin)
  endif()
  install(TARGETS quillmar RUNTIME DESTINATION bin)
endif()

# Desktop menu entry and icon.
find_program(RSVG_CONVERT rsvg-convert)
set(QUILLMAR_ICON_SVG "${CMAKE_SOURCE_DIR}/frontend/icon/icon.svg")
if(RSVG_CONVERT AND EXISTS "${QUILLMAR_ICON_SVG}")
  set(QUILLMAR_ICON_PNG "${CMAKE_BINARY_DIR}/icons/hicolor/256x256/apps/quillmar.png")
  add_custom_command(OUTPUT "${QUILLMAR_ICON_PNG}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/icons/hicolor/256x256/apps"
    COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o "${QUILLMAR_ICON_PNG}" "${QUILLMAR_ICON_SVG}"
    DEPENDS "${QUILLMAR_ICON_SVG}" VERBATIM)
  add_custom_target(quillmar_icon ALL DEPENDS "${QUILLMAR_ICON_PNG}")
  install(FILES "${QUILLMAR_ICON_PNG}" DESTINATION share/icons/hicolor/256x256/apps)
  install(FILES "${QUILLMAR_ICON_SVG}" DESTINATION share/icons/hicolor/scalable/apps
          RENAME quillmar.svg)
endif()
install(FILES packaging/quillmar.desktop DESTINATION share/applications)
install(FILES "${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so" "${SHERPA_ONNX_DIR}/libonnxruntime.so"
        DESTINATION lib/quillmar OPTIONAL)

if(QUILLMAR_BUILD_TESTS)
  find_package(GTest REQUIRED)
  file(GLOB QUILLMAR_LINUX_TEST_SOURCES CONFIGURE_DEPENDS tests/linux/*.cpp)
  add_executable(quillmar_linux_tests ${QUILLMAR_LINUX_TEST_SOURCES})
  target_include_directories(quillmar_linux_tests PRIVATE tests src/hosts/linux)
  target_compile_options(quillmar_linux_tests PRIVATE ${QUILLMAR_WARNINGS})
  target_compile_definitions(quillmar_linux_tests PRIVATE
    QUILLMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILLMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(quillmar_linux_tests PRIVATE quillmar_linux GTest::gtest GTest::gmock)
  # Every test process gets its own Xvfb, D-Bus session, PulseAudio and window
  # manager from the wrapper (listing the tests needs none of them).
  set_target_properties(quillmar_linux_tests PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_SOURCE_DIR}/tests/linux/desktop-session.sh")
  # A small X client the end-to-end tests type into.
  add_executable(quillmar_test_window tests/linux/tools/test_window.cpp)
  target_compile_options(quillmar_test_window PRIVATE ${QUILLMAR_WARNINGS})
  target_link_libraries(quillmar_test_window PRIVATE PkgConfig::LINUX_HOST)
  # End to end: the real program in a desktop session of its own each.
  if(TARGET quillmar)
    file(GLOB QUILLMAR_E2E_SCRIPTS CONFIGURE_DEPENDS tests/linux/e2e/*.sh)
    list(FILTER QUILLMAR_E2E_SCRIPTS EXCLUDE REGEX "/lib\\.sh$")
    foreach(script IN LISTS QUILLMAR_E2E_SCRIPTS)
      get_filename_component(name "${script}" NAME_WE)
      add_test(NAME e2e.${name}
               COMMAND "${CMAKE_SOURCE_DIR}/tests/linux/desktop-session.sh" "${script}")
      set_tests_properties(e2e.${name} PROPERTIES TIMEOUT 240 LABELS "linux-host;e2e"
        ENVIRONMENT "QUILLMAR_BIN_DIR=${CMAKE_BINARY_DIR}")
    endforeach()
  endif()
  include(GoogleTest)
  # Tests that write the window manager's own root-window lists run without
  # one: it would write them back whenever its focus bookkeeping changes.
  set(_quillmar_no_wm_tests "LinuxSystem.AWindowThatIsGoneWhileTheDesktopStillNamesItIsPassedOver")
  gtest_discover_tests(quillmar_linux_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${_quillmar_no_wm_tests}"
    PROPERTIES TIMEOUT 120 LABELS linux-host)
  gtest_discover_tests(quillmar_linux_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${_quillmar_no_wm_tests}"
    PROPERTIES TIMEOUT 120 LABELS linux-host ENVIRONMENT QUILLMAR_SESSION_NO_WM=1)
endif()

# Typing speed through XTest against xdotool (run inside desktop-session.sh).
if(QUILLMAR_BUILD_BENCH AND QUILLMAR_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(quillmar_linux_bench bench/linux/typing_bench.cpp)
  target_include_directories(quillmar_linux_bench PRIVATE src/hosts/linux)
  target_compile_options(quillmar_linux_bench PRIVATE ${QUILLMAR_WARNINGS})
  target_compile_definitions(quillmar_linux_bench PRIVATE QUILLMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(quillmar_linux_bench PRIVATE quillmar_linux benchmark::benchmark)
  add_dependencies(quillmar_linux_bench quillmar_test_window)
endif()

# The pages' memory over a long dictation (run inside desktop-session.sh).
if(QUILLMAR_BUILD_BENCH AND TARGET quillmar_linux)
  add_executable(quillmar_page_soak bench/linux/page_soak.cpp)
  target_include_directories(quillmar_page_soak PRIVATE src/hosts/linux)
  target_compile_options(quillmar_page_soak PRIVATE ${QUILLMAR_WARNINGS})
  target_link_libraries(quillmar_page_soak PRIVATE quillmar_linux)
endif()
