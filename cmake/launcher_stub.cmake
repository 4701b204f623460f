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

# A runtime folder of this tree, as tarnwick-pack takes it (`--runtime`):
# the two launcher stubs (`target`_console and `target`_gui, each the entry
# point and the packer's records over the core library, and the objects
# given after `out_dir`, which come before the library's own), the icon and
# the manifest, all in `out_dir`; `target` is ready once all of them are.
function(tarnwick_add_runtime target out_dir)
    foreach(kind console gui)
        add_executable(${target}_${kind} ${CMAKE_SOURCE_DIR}/launcher/entry_${kind}.cpp
            ${CMAKE_SOURCE_DIR}/launcher/stub_fields.cpp ${ARGN})
        target_link_libraries(${target}_${kind} PRIVATE tarnwick_core)
        tarnwick_link_launcher_stub(${target}_${kind} ${kind})
        set_target_properties(${target}_${kind} PROPERTIES
            OUTPUT_NAME launcher-${kind} SUFFIX .stub RUNTIME_OUTPUT_DIRECTORY ${out_dir})
    endforeach()
    add_custom_target(${target} ALL
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/tarnwick.ico
            ${CMAKE_SOURCE_DIR}/resources/app.manifest ${out_dir}/
        DEPENDS ${target}_console ${target}_gui ${CMAKE_SOURCE_DIR}/resources/tarnwick.ico
            ${CMAKE_SOURCE_DIR}/resources/app.manifest
        COMMENT "Collecting the launcher runtime in ${out_dir}")
endfunction()
