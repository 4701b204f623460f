# Test programs of the reliability and security suites.

# dacl_dump: reads back the access rules of the run directory and its files.
add_executable(dacl_dump ${CMAKE_SOURCE_DIR}/tests/apps/dacl_dump.cpp)
target_link_libraries(dacl_dump PRIVATE advapi32)
test_app(dacl_dump)

# make_marker: a marker as a dead run leaves it, for the sweep's suites.
add_executable(make_marker ${CMAKE_SOURCE_DIR}/tests/apps/make_marker.cpp)
target_link_libraries(make_marker PRIVATE advapi32)
test_app(make_marker)
