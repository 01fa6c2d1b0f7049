# The sample run is read with zlib, as it is shipped (gzip).
find_package(ZLIB REQUIRED)
target_link_libraries(${test_target} PRIVATE ZLIB::ZLIB)
