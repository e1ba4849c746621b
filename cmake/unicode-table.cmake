# Case-mapping and white-space tables generated from Debian's unicode-data
# files. The Windows core uses them where the system has no ICU; the Linux
# test program checks them against ICU for every code point.
set(QUILLMAR_UCD_DIR /usr/share/unicode CACHE PATH "Folder of the Unicode data files")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_quillmar_ucd_files
  "${QUILLMAR_UCD_DIR}/UnicodeData.txt" "${QUILLMAR_UCD_DIR}/SpecialCasing.txt"
  "${QUILLMAR_UCD_DIR}/PropList.txt" "${QUILLMAR_UCD_DIR}/DerivedCoreProperties.txt")
foreach(file IN LISTS _quillmar_ucd_files)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} not found: run scripts/bootstrap.sh (package unicode-data)")
  endif()
endforeach()
set(_quillmar_unicode_table "${CMAKE_BINARY_DIR}/generated/unicode_table_data.cpp")
add_custom_command(OUTPUT "${_quillmar_unicode_table}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/gen-unicode-table.py"
          "${QUILLMAR_UCD_DIR}" "${_quillmar_unicode_table}"
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/gen-unicode-table.py" ${_quillmar_ucd_files}
  COMMENT "Generating the Unicode case tables" VERBATIM)
target_sources(quillmar_core PRIVATE "${_quillmar_unicode_table}")

if(TARGET quillmar_tests AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_sources(quillmar_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/unicode/unicode_table_test.cpp")
endif()
