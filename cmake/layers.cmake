# The layers of the source folders: tests/check_layers.py names any include
# of a folder that the including one may not use, and its self-test shows
# that it catches them.
if(QUILLMAR_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME layers.includes
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/check_layers.py" "${CMAKE_SOURCE_DIR}/src")
  add_test(NAME layers.self_test
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/check_layers.py" --self-test)
  set_tests_properties(layers.includes layers.self_test PROPERTIES LABELS layers TIMEOUT 60)
endif()
