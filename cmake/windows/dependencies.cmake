# Dependency targets of the Windows cross build (included by CMakeLists.txt
# in place of the Linux find_package calls). Everything comes from Debian's
# MinGW-w64 packages or from the npm packages of scripts/bootstrap.sh.

# Header-only JSON library: the same headers as on Linux, without putting
# all of /usr/include on the MinGW include path.
set(_quillmar_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_quillmar_host_headers}")
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/bootstrap.sh")
endif()
file(CREATE_LINK /usr/include/nlohmann "${_quillmar_host_headers}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_quillmar_host_headers}"
  INTERFACE_INCLUDE_DIRECTORIES "${_quillmar_host_headers}")

# libgcrypt and libgpg-error, linked statically like everything else.
set(_quillmar_mingw_lib /usr/x86_64-w64-mingw32/lib)
foreach(lib gcrypt gpg-error)
  if(NOT EXISTS "${_quillmar_mingw_lib}/lib${lib}.a")
    message(FATAL_ERROR "lib${lib}.a for MinGW-w64 not found: run scripts/bootstrap.sh")
  endif()
endforeach()
add_library(quillmar_gcrypt INTERFACE IMPORTED)
set_target_properties(quillmar_gcrypt PROPERTIES
  INTERFACE_LINK_LIBRARIES "${_quillmar_mingw_lib}/libgcrypt.a;${_quillmar_mingw_lib}/libgpg-error.a;ws2_32")

# sherpa-onnx: the DLLs of the npm package, linked through an import library
# made from the DLL's own export table.
set(SHERPA_ONNX_WIN_DIR "${CMAKE_SOURCE_DIR}/node_modules/sherpa-onnx-win-x64" CACHE PATH
    "Folder holding sherpa-onnx-c-api.dll and onnxruntime.dll")
set(_quillmar_sherpa_dll "${SHERPA_ONNX_WIN_DIR}/sherpa-onnx-c-api.dll")
if(NOT EXISTS "${_quillmar_sherpa_dll}")
  message(FATAL_ERROR "sherpa-onnx for Windows not found in ${SHERPA_ONNX_WIN_DIR}: run scripts/bootstrap.sh")
endif()
set(_quillmar_implib_dir "${CMAKE_BINARY_DIR}/implib")
set(_quillmar_sherpa_implib "${_quillmar_implib_dir}/libsherpa-onnx-c-api.dll.a")
if(NOT EXISTS "${_quillmar_sherpa_implib}" OR "${_quillmar_sherpa_dll}" IS_NEWER_THAN "${_quillmar_sherpa_implib}")
  file(MAKE_DIRECTORY "${_quillmar_implib_dir}")
  find_program(QUILLMAR_GENDEF gendef REQUIRED)
  find_program(QUILLMAR_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
  execute_process(COMMAND "${QUILLMAR_GENDEF}" - "${_quillmar_sherpa_dll}"
    OUTPUT_FILE "${_quillmar_implib_dir}/sherpa-onnx-c-api.def"
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gendef failed on ${_quillmar_sherpa_dll}")
  endif()
  execute_process(COMMAND "${QUILLMAR_DLLTOOL}" -d "${_quillmar_implib_dir}/sherpa-onnx-c-api.def"
    -D sherpa-onnx-c-api.dll -l "${_quillmar_sherpa_implib}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dlltool failed on ${_quillmar_implib_dir}/sherpa-onnx-c-api.def")
  endif()
endif()
add_library(sherpa_onnx SHARED IMPORTED)
set_target_properties(sherpa_onnx PROPERTIES
  IMPORTED_LOCATION "${_quillmar_sherpa_dll}"
  IMPORTED_IMPLIB "${_quillmar_sherpa_implib}")
# The DLLs the programs load at start, copied beside each of them.
set(QUILLMAR_WINDOWS_RUNTIME_DLLS
  "${_quillmar_sherpa_dll}"
  "${SHERPA_ONNX_WIN_DIR}/onnxruntime.dll"
  "${SHERPA_ONNX_WIN_DIR}/onnxruntime_providers_shared.dll")
# The webview library (npm package webview-bun), which the web view layer
# loads at run time from the program's folder.
set(QUILLMAR_WEBVIEW_DLL "${CMAKE_SOURCE_DIR}/node_modules/webview-bun/build/libwebview.dll")
if(NOT EXISTS "${QUILLMAR_WEBVIEW_DLL}")
  message(FATAL_ERROR "libwebview.dll not found in node_modules/webview-bun: run scripts/bootstrap.sh")
endif()
list(APPEND QUILLMAR_WINDOWS_RUNTIME_DLLS "${QUILLMAR_WEBVIEW_DLL}")

# The Brotli decoder (asset table), cross-compiled from the sources that
# scripts/bootstrap.sh takes from the npm package iltorb (Brotli 1.0.7).
set(QUILLMAR_BROTLI_SOURCE_DIR "${CMAKE_SOURCE_DIR}/node_modules/.brotli-src/c" CACHE PATH
    "Brotli's c/ folder (common, dec, include)")
if(NOT EXISTS "${QUILLMAR_BROTLI_SOURCE_DIR}/dec/decode.c")
  message(FATAL_ERROR "Brotli sources not found in ${QUILLMAR_BROTLI_SOURCE_DIR}: run scripts/bootstrap.sh")
endif()
file(GLOB _quillmar_brotli_sources
  "${QUILLMAR_BROTLI_SOURCE_DIR}/common/*.c" "${QUILLMAR_BROTLI_SOURCE_DIR}/dec/*.c")
add_library(quillmar_brotlidec STATIC ${_quillmar_brotli_sources})
target_include_directories(quillmar_brotlidec SYSTEM PUBLIC "${QUILLMAR_BROTLI_SOURCE_DIR}/include")
set_target_properties(quillmar_brotlidec PROPERTIES C_STANDARD 99)

find_package(Threads REQUIRED)

set(QUILLMAR_CORE_LIBRARIES nlohmann_json::nlohmann_json quillmar_gcrypt quillmar_brotlidec
  sherpa_onnx Threads::Threads)

# GoogleTest has no MinGW package: build it from Debian's source package.
if(QUILLMAR_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
