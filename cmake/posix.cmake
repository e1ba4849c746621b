# Port implementations shared by the POSIX hosts and the tests (the real
# process runner behind the start-with-Windows tests).
if(WIN32)
  return()
endif()

file(GLOB QUILLMAR_POSIX_SOURCES CONFIGURE_DEPENDS src/adapters/posix/*.cpp)
add_library(quillmar_posix STATIC ${QUILLMAR_POSIX_SOURCES})
target_compile_options(quillmar_posix PRIVATE ${QUILLMAR_WARNINGS})
target_link_libraries(quillmar_posix PUBLIC quillmar_core)

if(TARGET quillmar_tests)
  file(GLOB QUILLMAR_POSIX_TEST_SOURCES CONFIGURE_DEPENDS tests/posix/*.cpp)
  target_sources(quillmar_tests PRIVATE ${QUILLMAR_POSIX_TEST_SOURCES})
  target_link_libraries(quillmar_tests PRIVATE quillmar_posix)
endif()
