# How a launcher stub is linked: a complete static program without payload
# and resources, its sections aligned to the page size in the file so that
# the loader maps the image rather than reads it. The deliverables' stubs, the
# tests' gated ones and the stage bench's stamped ones are linked alike.
function(tarnwick_link_launcher_stub target kind)
    target_link_options(${target} PRIVATE -static -municode -s -Wl,--no-insert-timestamp
        -Wl,--file-alignment,0x1000 -Wl,--section-alignment,0x1000)
    if(kind STREQUAL "gui")
        target_link_options(${target} PRIVATE -mwindows)
    else()
        target_link_options(${target} PRIVATE -mconsole)
    endif()
endfunction()

# A launcher stub of this tree, `kind` console or gui, as tarnwick-pack
# finds it in a runtime folder (`out_dir`/launcher-<kind>.stub): the entry
# point and the packer's records over the core library, and the objects
# given after `out_dir`, which come before the library's own.
function(tarnwick_add_launcher_stub target kind out_dir)
    add_executable(${target} ${CMAKE_SOURCE_DIR}/launcher/entry_${kind}.cpp
        ${CMAKE_SOURCE_DIR}/launcher/stub_fields.cpp ${ARGN})
    target_link_libraries(${target} PRIVATE tarnwick_core)
    tarnwick_link_launcher_stub(${target} ${kind})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME launcher-${kind} SUFFIX .stub RUNTIME_OUTPUT_DIRECTORY ${out_dir})
endfunction()
