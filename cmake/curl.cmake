# The HTTP client port on libcurl: the Linux host links it into the program;
# the tests and benchmarks run it against their own loopback servers.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")  # WinHTTP there
  return()
endif()
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
file(GLOB QUILLMAR_CURL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/adapters/curl/*.cpp)
add_library(quillmar_curl STATIC ${QUILLMAR_CURL_SOURCES})
target_compile_options(quillmar_curl PRIVATE ${QUILLMAR_WARNINGS})
target_link_libraries(quillmar_curl PUBLIC quillmar_core CURL::libcurl PRIVATE OpenSSL::SSL OpenSSL::Crypto)

if(TARGET quillmar_tests OR TARGET quillmar_bench)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
foreach(target quillmar_tests quillmar_bench)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE quillmar_curl PkgConfig::CPP_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  endif()
endforeach()
if(TARGET quillmar_bench)
  target_sources(quillmar_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/http_server.cpp)
endif()
