# A small library of counting test classes for the Python tests of the
# module ROOT (tests/python/test_root_module.py loads it with gSystem.Load).
add_library(PyRootTestClasses SHARED ${CMAKE_CURRENT_LIST_DIR}/classes/PyRootTestClasses.cc)
target_link_libraries(PyRootTestClasses PRIVATE RootCore)
