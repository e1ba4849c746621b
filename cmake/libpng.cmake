# The PNG port on libpng (the Windows host encodes with WIC instead).
if(WIN32)
  return()
endif()

find_package(PNG REQUIRED)
file(GLOB QUILLMAR_PNG_SOURCES CONFIGURE_DEPENDS src/adapters/libpng/*.cpp)
add_library(quillmar_png STATIC ${QUILLMAR_PNG_SOURCES})
target_compile_options(quillmar_png PRIVATE ${QUILLMAR_WARNINGS})
target_link_libraries(quillmar_png PUBLIC quillmar_core PNG::PNG)

if(TARGET quillmar_tests)
  file(GLOB QUILLMAR_PNG_TEST_SOURCES CONFIGURE_DEPENDS tests/libpng/*.cpp)
  target_sources(quillmar_tests PRIVATE ${QUILLMAR_PNG_TEST_SOURCES})
  target_link_libraries(quillmar_tests PRIVATE quillmar_png)
endif()
