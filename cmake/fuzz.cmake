# libFuzzer targets for every reader of outside input: clang with
# AddressSanitizer and UndefinedBehaviorSanitizer (cmake --preset fuzz;
# scripts/fuzz.sh runs them). Nothing here acts unless QUILLMAR_FUZZ is ON,
# so the normal build is untouched.
option(QUILLMAR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(NOT QUILLMAR_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QUILLMAR_FUZZ needs clang: configure with cmake --preset fuzz")
endif()

set(QUILLMAR_FUZZ_FLAGS
  -O1 -g -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS
  -fsanitize=address,undefined -fno-sanitize-recover=all)

# The core compiled again with the sanitizers and coverage: its own copy of
# the core's sources, taken once every part has added its own (generated ones
# too), without the page asset table, which needs the whole page build and
# which no reader uses.
add_library(quillmar_fuzz_core STATIC)
function(quillmar_fuzz_take_core_sources)
  get_target_property(sources quillmar_core SOURCES)
  list(FILTER sources EXCLUDE REGEX "embedded_assets\\.cpp$")
  target_sources(quillmar_fuzz_core PRIVATE ${sources})
endfunction()
cmake_language(DEFER CALL quillmar_fuzz_take_core_sources)
target_include_directories(quillmar_fuzz_core PUBLIC src "${CMAKE_BINARY_DIR}/generated")
target_compile_options(quillmar_fuzz_core PUBLIC ${QUILLMAR_FUZZ_FLAGS}
  PRIVATE ${QUILLMAR_WARNINGS} -fsanitize=fuzzer-no-link)
target_link_libraries(quillmar_fuzz_core PUBLIC
  nlohmann_json::nlohmann_json ICU::uc ICU::i18n PkgConfig::GCRYPT PkgConfig::BROTLIDEC
  sherpa_onnx Threads::Threads)

# The test platform (fake ports) for the targets that need a whole app.
add_library(quillmar_fuzz_support STATIC tests/support/fake_platform.cpp tests/support/temp_dir.cpp)
target_include_directories(quillmar_fuzz_support PUBLIC tests)
target_compile_options(quillmar_fuzz_support PRIVATE ${QUILLMAR_WARNINGS} -fsanitize=fuzzer-no-link)
target_link_libraries(quillmar_fuzz_support PUBLIC quillmar_fuzz_core)

# One program per fuzz/<name>.cpp, named fuzz_<name>.
file(GLOB QUILLMAR_FUZZ_SOURCES CONFIGURE_DEPENDS fuzz/*.cpp)
add_custom_target(quillmar_fuzzers)
foreach(source IN LISTS QUILLMAR_FUZZ_SOURCES)
  get_filename_component(name "${source}" NAME_WE)
  add_executable(fuzz_${name} "${source}")
  target_include_directories(fuzz_${name} PRIVATE fuzz)
  target_compile_options(fuzz_${name} PRIVATE ${QUILLMAR_WARNINGS} -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE quillmar_fuzz_support)
  add_dependencies(quillmar_fuzzers fuzz_${name})
endforeach()

# The page server's request reader lives with the pages' host code, outside
# the core.
target_sources(fuzz_page_request PRIVATE src/adapters/web/http_request.cpp)
