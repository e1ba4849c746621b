# The Windows host: Win32 implementations of the ports, and their own test
# program, run under Wine by ctest.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

file(GLOB QUILLMAR_WINDOWS_SOURCES CONFIGURE_DEPENDS src/hosts/windows/*.cpp)
list(FILTER QUILLMAR_WINDOWS_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(quillmar_windows STATIC ${QUILLMAR_WINDOWS_SOURCES})
target_compile_options(quillmar_windows PRIVATE ${QUILLMAR_WARNINGS})
target_link_libraries(quillmar_windows PUBLIC quillmar_core quillmar_web quillmar_webview
  ole32 oleaut32 shell32 user32 gdi32 advapi32 crypt32 bcrypt winhttp windowscodecs uuid propsys dwmapi wintrust)

if(TARGET quillmar_tests)
  file(GLOB QUILLMAR_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS tests/windows/*.cpp)
  add_executable(quillmar_windows_tests ${QUILLMAR_WINDOWS_TEST_SOURCES})
  target_include_directories(quillmar_windows_tests PRIVATE tests)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  target_compile_options(quillmar_windows_tests PRIVATE ${QUILLMAR_WARNINGS})
  target_link_libraries(quillmar_windows_tests PRIVATE quillmar_windows quillmar_webview ws2_32 version
    GTest::gtest GTest::gmock GTest::gtest_main)
  # A known icon in the test program, for the icon reader's test.
  set(_quillmar_test_icon "${CMAKE_BINARY_DIR}/fixtures/test_icon.ico")
  add_custom_command(OUTPUT "${_quillmar_test_icon}"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/windows/fixtures/make_icon.py" "${_quillmar_test_icon}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tests/windows/fixtures/make_icon.py" VERBATIM)
  file(WRITE "${CMAKE_BINARY_DIR}/fixtures/test_icon.rc" "1 ICON \"${_quillmar_test_icon}\"\n")
  target_sources(quillmar_windows_tests PRIVATE "${CMAKE_BINARY_DIR}/fixtures/test_icon.rc")
  set_source_files_properties("${CMAKE_BINARY_DIR}/fixtures/test_icon.rc" PROPERTIES
    OBJECT_DEPENDS "${_quillmar_test_icon}")
  # A DLL importing from one that exists nowhere, for the web view library's
  # "missing dependency" error.
  set(_quillmar_absent_def "${CMAKE_BINARY_DIR}/fixtures/quillmar-absent.def")
  set(_quillmar_absent_lib "${CMAKE_BINARY_DIR}/fixtures/libquillmar-absent.a")
  file(WRITE "${_quillmar_absent_def}" "LIBRARY quillmar-absent.dll\nEXPORTS\nquillmar_absent_function\n")
  add_custom_command(OUTPUT "${_quillmar_absent_lib}"
    COMMAND ${QUILLMAR_DLLTOOL} -d "${_quillmar_absent_def}" -l "${_quillmar_absent_lib}"
    DEPENDS "${_quillmar_absent_def}" VERBATIM)
  add_custom_target(quillmar_absent_import DEPENDS "${_quillmar_absent_lib}")
  add_library(quillmar_needs_absent SHARED tests/windows/fixtures/needs_absent.cpp)
  set_target_properties(quillmar_needs_absent PROPERTIES PREFIX "")
  add_dependencies(quillmar_needs_absent quillmar_absent_import)
  target_link_libraries(quillmar_needs_absent PRIVATE "${_quillmar_absent_lib}")
  add_dependencies(quillmar_windows_tests quillmar_needs_absent)
  # Signed copies of the probe for the Authenticode checks (a test
  # certificate authority of our own, osslsigncode).
  find_program(QUILLMAR_OSSLSIGNCODE osslsigncode REQUIRED)
  set(_quillmar_signed_dir "${CMAKE_BINARY_DIR}/fixtures/signed")
  add_custom_command(OUTPUT "${_quillmar_signed_dir}/signed-by-test-root.exe"
    "${_quillmar_signed_dir}/self-signed.exe" "${_quillmar_signed_dir}/tampered.exe"
    COMMAND "${CMAKE_SOURCE_DIR}/tests/windows/fixtures/make_signed.sh" "$<TARGET_FILE:quillmar_windows_probe>"
            "${_quillmar_signed_dir}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tests/windows/fixtures/make_signed.sh" quillmar_windows_probe VERBATIM)
  add_custom_target(quillmar_signed_fixtures DEPENDS "${_quillmar_signed_dir}/signed-by-test-root.exe")
  add_dependencies(quillmar_windows_tests quillmar_signed_fixtures)
  # The second process of the single-instance and process-runner tests.
  add_executable(quillmar_windows_probe tests/windows/probe/main.cpp)
  target_compile_options(quillmar_windows_probe PRIVATE ${QUILLMAR_WARNINGS})
  target_link_options(quillmar_windows_probe PRIVATE -municode)
  target_link_libraries(quillmar_windows_probe PRIVATE quillmar_windows)
  add_dependencies(quillmar_windows_tests quillmar_windows_probe)
  target_compile_definitions(quillmar_windows_tests PRIVATE
    QUILLMAR_PROBE="$<TARGET_FILE_NAME:quillmar_windows_probe>")
  quillmar_copy_runtime_dlls(quillmar_windows_tests)
  # The generated speech model and the real model check, for the loader's
  # tests; Debian's python3-onnx is installed for this interpreter only.
  set(_quillmar_test_model "${CMAKE_BINARY_DIR}/fixtures/test-model")
  set(_quillmar_test_model_files)
  foreach(file encoder.int8.onnx decoder.int8.onnx joiner.int8.onnx tokens.txt)
    list(APPEND _quillmar_test_model_files
      "${_quillmar_test_model}/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/${file}")
  endforeach()
  add_custom_command(OUTPUT ${_quillmar_test_model_files}
    COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/scripts/make_test_model.py" "${_quillmar_test_model}"
    DEPENDS "${CMAKE_SOURCE_DIR}/scripts/make_test_model.py" VERBATIM)
  add_custom_target(quillmar_test_model DEPENDS ${_quillmar_test_model_files})
  add_dependencies(quillmar_windows_tests quillmar_test_model quillmar-model-check)
  # Tests that press keys, hold global shortcuts or use the clipboard share
  # one wineserver and display with every other test process: they take
  # turns, or one's key presses reach another's listener. The framework's
  # tests show windows (and move the pointer): a Wine window that takes the
  # focus or the pointer sets the desktop's key state to the X server's,
  # which knows nothing of keys pressed with SendInput, so a key another
  # test holds is let go; they take turns too.
  # The installer's tests start and end the installed program, whose
  # instance mutex and quit request are the same for every test.
  set(_quillmar_input_tests "Win32Shortcuts.*:Win32Framework.*:WindowsClipboard.*:WindowsKeys.*:QuillmarProgram.*:QuillmarInstaller.*")
  # The test that moves the pointer and reads it back runs alone: every Wine
  # program with a window under the pointer hands the server the positions
  # of its X events, and one such event handled late puts an older position
  # back.
  set(_quillmar_pointer_tests "Win32Framework.MonitorsAndCursorOfTheDisplay")
  gtest_discover_tests(quillmar_windows_tests DISCOVERY_TIMEOUT 60
    TEST_FILTER "-${_quillmar_input_tests}:${_quillmar_pointer_tests}"
    PROPERTIES TIMEOUT 120 LABELS windows-host)
  gtest_discover_tests(quillmar_windows_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${_quillmar_pointer_tests}"
    PROPERTIES TIMEOUT 120 LABELS windows-host RUN_SERIAL TRUE)
  gtest_discover_tests(quillmar_windows_tests DISCOVERY_TIMEOUT 60
    TEST_FILTER "${_quillmar_input_tests}-${_quillmar_pointer_tests}"
    PROPERTIES TIMEOUT 120 LABELS windows-host RESOURCE_LOCK wine-input)
  # The capture layer's device tests need a known sound server, so ctest runs
  # them twice more: inside a desktop session whose PulseAudio has a pipe-fed
  # microphone, and with no server to find (Wine falls back to ALSA, which
  # finds no card). In the plain run above they skip; here a skip fails.
  set(_quillmar_wine_run "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")
  # The session's own display is not for Wine: the program may be the first
  # of the shared prefix to need the desktop, whose process would then live
  # on a display that ends with the session, under every other test's windows.
  add_test(NAME windows-host.audio.pulse COMMAND ${CMAKE_COMMAND} -E env QUILLMAR_SESSION_NO_WM=1 QUILLMAR_TEST_AUDIO=pulse
    /bin/sh -c [[exec "$0" env "DISPLAY=$DISPLAY" "$@"]]
    "${CMAKE_SOURCE_DIR}/tests/linux/desktop-session.sh" "${_quillmar_wine_run}"
    "$<TARGET_FILE:quillmar_windows_tests>" --gtest_filter=WasapiDevices.Pulse*)
  add_test(NAME windows-host.audio.none COMMAND ${CMAKE_COMMAND} -E env QUILLMAR_TEST_AUDIO=none
    PULSE_SERVER=unix:/nonexistent/quillmar-no-server "${_quillmar_wine_run}"
    "$<TARGET_FILE:quillmar_windows_tests>" --gtest_filter=WasapiDevices.NoSoundServer*)
  # And the client's TLS check against an HTTPS server outside Wine.
  add_test(NAME windows-host.tls COMMAND "${CMAKE_SOURCE_DIR}/tests/windows/tls-server.sh"
    "${_quillmar_wine_run}" "$<TARGET_FILE:quillmar_windows_tests>" --gtest_filter=WinHttpTls.*)
  set_tests_properties(windows-host.audio.pulse windows-host.audio.none windows-host.tls PROPERTIES
    TIMEOUT 120 LABELS windows-host FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  # A program that ends before it can print anything still leaves a line
  # saying why: here the DLL it needs and cannot find.
  add_executable(quillmar_cannot_start tests/windows/fixtures/cannot_start.cpp)
  add_dependencies(quillmar_cannot_start quillmar_absent_import)
  target_link_libraries(quillmar_cannot_start PRIVATE "${_quillmar_absent_lib}")
  add_dependencies(quillmar_windows_tests quillmar_cannot_start)
  add_test(NAME windows-host.run.AProgramThatCannotStartSaysWhy
    COMMAND "${_quillmar_wine_run}" "$<TARGET_FILE:quillmar_cannot_start>")
  set_tests_properties(windows-host.run.AProgramThatCannotStartSaysWhy PROPERTIES
    TIMEOUT 60 LABELS windows-host PASS_REGULAR_EXPRESSION "quillmar-absent\\.dll[^\n]*not found")
  # The runner itself: a test program that is the first of a fresh Wine
  # server leaves nothing holding its output once it has ended.
  add_test(NAME windows-host.wine-run.output COMMAND "${CMAKE_SOURCE_DIR}/tests/windows/wine-run-stderr.sh"
    "${_quillmar_wine_run}" "$<TARGET_FILE:quillmar_windows_probe>")
  set_tests_properties(windows-host.wine-run.output PROPERTIES TIMEOUT 120 LABELS windows-host)
endif()

# The program: quillmar.exe with the app icon (a 128 px picture of
# frontend/icon/icon.svg, then an .ico of several sizes), the sherpa-onnx
# DLLs and the model check beside it.
if(EXISTS "${CMAKE_SOURCE_DIR}/src/hosts/windows/main.cpp")
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(QUILLMAR_IMAGEMAGICK_CONVERT convert REQUIRED)
  set(_quillmar_icon_dir "${CMAKE_BINARY_DIR}/icons")
  set(_quillmar_icon_png "${_quillmar_icon_dir}/quillmar-128.png")
  set(_quillmar_icon_ico "${_quillmar_icon_dir}/quillmar.ico")
  add_custom_command(OUTPUT "${_quillmar_icon_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_quillmar_icon_dir}"
    COMMAND ${RSVG_CONVERT} -w 128 -h 128 -o "${_quillmar_icon_png}" "${CMAKE_SOURCE_DIR}/frontend/icon/icon.svg"
    DEPENDS "${CMAKE_SOURCE_DIR}/frontend/icon/icon.svg" VERBATIM)
  add_custom_command(OUTPUT "${_quillmar_icon_ico}"
    COMMAND ${QUILLMAR_IMAGEMAGICK_CONVERT} "${_quillmar_icon_png}" -define icon:auto-resize=128,64,48,32,16
            "${_quillmar_icon_ico}"
    DEPENDS "${_quillmar_icon_png}" VERBATIM)
  # Its resources: the icon, the manifest (DPI awareness, supported systems,
  # no elevation at start) and the version record.
  set(QUILLMAR_RC_ICON "${_quillmar_icon_ico}")
  set(QUILLMAR_RC_MANIFEST "${CMAKE_SOURCE_DIR}/packaging/windows/quillmar.manifest")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/quillmar.rc.in" "${_quillmar_icon_dir}/quillmar.rc" @ONLY)
  set_source_files_properties("${_quillmar_icon_dir}/quillmar.rc" PROPERTIES
    OBJECT_DEPENDS "${_quillmar_icon_ico};${QUILLMAR_RC_MANIFEST}")
  add_executable(quillmar WIN32 src/hosts/windows/main.cpp "${_quillmar_icon_dir}/quillmar.rc")
  target_compile_options(quillmar PRIVATE ${QUILLMAR_WARNINGS})
  target_link_options(quillmar PRIVATE -municode)
  target_link_libraries(quillmar PRIVATE quillmar_windows)
  add_dependencies(quillmar quillmar-model-check)
  quillmar_copy_runtime_dlls(quillmar)

  # The installer's helper for what NSIS cannot do (src/hosts/windows/setup_helper/main.cpp
  # says what); it runs from the installer's temporary folder only.
  add_executable(quillmar-setup-helper src/hosts/windows/setup_helper/main.cpp)
  target_compile_options(quillmar-setup-helper PRIVATE ${QUILLMAR_WARNINGS})
  target_link_options(quillmar-setup-helper PRIVATE -municode)
  target_link_libraries(quillmar-setup-helper PRIVATE quillmar_windows)

  # The installer (NSIS): per-user, with a passive mode for the updater and
  # an uninstaller; packaging/windows/quillmar.nsi says how it is run.
  find_program(QUILLMAR_MAKENSIS makensis REQUIRED)
  set(QUILLMAR_INSTALLER "${CMAKE_BINARY_DIR}/quillmar-${PROJECT_VERSION}-x86_64-setup.exe")
  set(_quillmar_nsi "${CMAKE_SOURCE_DIR}/packaging/windows/quillmar.nsi")
  add_custom_command(OUTPUT "${QUILLMAR_INSTALLER}"
    COMMAND ${QUILLMAR_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=$<TARGET_FILE_DIR:quillmar>
            -DICON=${_quillmar_icon_ico} -DOUTFILE=${QUILLMAR_INSTALLER} ${_quillmar_nsi}
    DEPENDS "${_quillmar_nsi}" "${_quillmar_icon_ico}" quillmar quillmar-model-check quillmar-setup-helper VERBATIM)
  add_custom_target(quillmar_installer ALL DEPENDS "${QUILLMAR_INSTALLER}")

  # A release's update manifest, latest.json beside the installer: the
  # target exists only when the releaser names the signing key and the
  # address the installer is published under, and runs only when asked for
  # (cmake --build --preset windows --target quillmar_update_manifest).
  # minisign asks for the key's password on the terminal unless
  # QUILLMAR_UPDATE_KEY_PASSWORD is set in the environment.
  set(QUILLMAR_UPDATE_SECRET_KEY "" CACHE FILEPATH
    "minisign secret key that signs the installer (kept outside the source tree)")
  set(QUILLMAR_UPDATE_URL_BASE "" CACHE STRING "https address under which the installer is published")
  if(QUILLMAR_UPDATE_SECRET_KEY OR QUILLMAR_UPDATE_URL_BASE)
    if(NOT QUILLMAR_UPDATE_SECRET_KEY OR NOT QUILLMAR_UPDATE_URL_BASE)
      message(FATAL_ERROR "QUILLMAR_UPDATE_SECRET_KEY and QUILLMAR_UPDATE_URL_BASE are set together")
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(QUILLMAR_UPDATE_MANIFEST "${CMAKE_BINARY_DIR}/latest.json")
    add_custom_command(OUTPUT "${QUILLMAR_UPDATE_MANIFEST}"
      COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/make-update-manifest.py"
              --installer "${QUILLMAR_INSTALLER}" --version "${PROJECT_VERSION}"
              --url-base "${QUILLMAR_UPDATE_URL_BASE}" --secret-key "${QUILLMAR_UPDATE_SECRET_KEY}"
              --public-key "${QUILLMAR_UPDATE_PUBKEY}" --output "${QUILLMAR_UPDATE_MANIFEST}"
      DEPENDS "${QUILLMAR_INSTALLER}" "${CMAKE_SOURCE_DIR}/scripts/make-update-manifest.py"
      USES_TERMINAL VERBATIM)
    add_custom_target(quillmar_update_manifest DEPENDS "${QUILLMAR_UPDATE_MANIFEST}")
  endif()

  if(TARGET quillmar_windows_tests)
    # A window that writes down what it receives, for the end-to-end test.
    add_executable(quillmar_test_window WIN32 tests/windows/tools/test_window.cpp)
    target_compile_options(quillmar_test_window PRIVATE ${QUILLMAR_WARNINGS})
    target_link_options(quillmar_test_window PRIVATE -municode)
    target_link_libraries(quillmar_test_window PRIVATE quillmar_windows)
    add_dependencies(quillmar_windows_tests quillmar quillmar_installer quillmar_test_window)
    # End to end: the installer and the installed program in a desktop
    # session and a Wine prefix of their own.
    add_test(NAME windows-host.e2e.dictation COMMAND "${CMAKE_SOURCE_DIR}/tests/linux/desktop-session.sh"
             "${CMAKE_SOURCE_DIR}/tests/windows/e2e/dictation.sh")
    set_tests_properties(windows-host.e2e.dictation PROPERTIES TIMEOUT 240 LABELS "windows-host;e2e"
      ENVIRONMENT "QUILLMAR_BIN_DIR=${CMAKE_BINARY_DIR};QUILLMAR_INSTALLER=${QUILLMAR_INSTALLER}")
    target_compile_definitions(quillmar_windows_tests PRIVATE
      QUILLMAR_PROGRAM="$<TARGET_FILE_NAME:quillmar>"
      QUILLMAR_SETUP_HELPER="$<TARGET_FILE_NAME:quillmar-setup-helper>"
      QUILLMAR_VERSION="${PROJECT_VERSION}"
      QUILLMAR_INSTALLER_NAME="quillmar-${PROJECT_VERSION}-x86_64-setup.exe")
  endif()
endif()
