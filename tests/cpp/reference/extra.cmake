# Two shared libraries that reach the reference table from their own copies
# of the table accessor, built with hidden visibility as Python extension
# modules are, and loaded by the test with RTLD_LOCAL.
foreach(part first second)
  set(lib reference_table_${part})
  add_library(${lib} MODULE ${CMAKE_CURRENT_LIST_DIR}/libs/${part}/ReferenceTable_${part}.cc)
  target_link_libraries(${lib} PRIVATE KoraCpp)
  set_target_properties(${lib} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lib
    BUILD_RPATH ${KORA_LIB_DIR})
  add_dependencies(${test_target} ${lib})
endforeach()
target_compile_definitions(${test_target} PRIVATE
  KORA_REFERENCE_FIRST_LIB="$<TARGET_FILE:reference_table_first>"
  KORA_REFERENCE_SECOND_LIB="$<TARGET_FILE:reference_table_second>")
