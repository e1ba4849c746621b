# The core and the test program in the Windows cross build.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

# MinGW-w64 declares localtime_r and friends only on request.
target_compile_definitions(quillmar_core PUBLIC _POSIX_THREAD_SAFE_FUNCTIONS=200112L
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(quillmar_core PUBLIC ole32 shell32 user32 advapi32)

# The programs load the sherpa-onnx DLLs from their own folder.
function(quillmar_copy_runtime_dlls target)
  foreach(dll IN LISTS QUILLMAR_WINDOWS_RUNTIME_DLLS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${dll}" "$<TARGET_FILE_DIR:${target}>"
      VERBATIM)
  endforeach()
endfunction()

if(TARGET quillmar_tests)
  quillmar_copy_runtime_dlls(quillmar_tests)
endif()

# Test files that need what the Windows build lacks (the POSIX process
# runner, libcurl, cpp-httplib and OpenSSL for the loopback servers, the
# recogniser model made by a Python script) stay in the Linux test program;
# the Windows program runs every other core test. They are found by what they
# include, so new ones need no entry here. tests/windows/ has the host's own.
if(TARGET quillmar_tests)
  get_target_property(_quillmar_test_sources quillmar_tests SOURCES)
  set(_quillmar_portable_tests)
  foreach(source IN LISTS _quillmar_test_sources)
    set(_quillmar_posix_only)
    if(EXISTS "${source}")  # generated ones are portable
      file(STRINGS "${source}" _quillmar_posix_only
        REGEX "#include [<\"](httplib\\.h|unistd\\.h|adapters/(curl|posix)/|support/(http_server|real_process|test_model|minisign_keys)\\.h)")
    endif()
    if(NOT _quillmar_posix_only)
      list(APPEND _quillmar_portable_tests "${source}")
    endif()
  endforeach()
  set_target_properties(quillmar_tests PROPERTIES SOURCES "${_quillmar_portable_tests}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_quillmar_test_sources})
endif()
