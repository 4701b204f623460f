# Unit test programs of the launcher, run under Wine (add_target_unit_test
# in CMakeLists.txt). Each program is its own process, so the process-wide
# caches and the environment of one never reach another.

set(UNIT_DIR ${CMAKE_CURRENT_LIST_DIR}/unit)

# The win32 thread model of the cross compiler has no std::mutex, which
# GoogleTest's Notification is built on; give it one made of a Win32 event.
target_compile_options(gtest PUBLIC "SHELL:-include ${UNIT_DIR}/gtest_notification.h")
add_library(unit_support OBJECT ${UNIT_DIR}/unit_support.cpp)
target_link_libraries(unit_support PRIVATE tarnwick_core gtest)
target_include_directories(unit_support PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)

foreach(program path_template_test handoff_env_test executable_identity_test extraction_test
        private_directory_test child_launch_test clean_up_test tree_removal_test command_line_split_test
        stale_runs_test entry_path_rules_test launcher_run_test parallel_unpack_test entry_identity_test
        kept_record_test kept_content_check_test kept_directory_test kept_repair_test ansi_safe_path_test)
    add_target_unit_test(${program} ${UNIT_DIR}/${program}.cpp $<TARGET_OBJECTS:unit_support>)
    target_include_directories(${program} PRIVATE ${UNIT_DIR})
endforeach()
# The table of entry paths that the packer's unit test shares.
target_include_directories(entry_path_rules_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
# The system's own functions, to compare the launcher's with.
target_link_libraries(command_line_split_test PRIVATE shell32)
target_link_libraries(path_template_test PRIVATE shell32)
