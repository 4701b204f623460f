# Test programs of the reliability and security suites.

# dacl_dump: reads back the access rules of the run directory and its files.
add_executable(dacl_dump ${CMAKE_SOURCE_DIR}/tests/apps/dacl_dump.cpp)
target_link_libraries(dacl_dump PRIVATE advapi32)
test_app(dacl_dump)
