# How a launcher stub is linked: a complete static program without payload
# and resources, its sections aligned to the page size in the file so that
# the loader maps the image rather than reads it. The deliverables' stubs and
# the stage bench's stamped ones are linked alike.
function(tarnwick_link_launcher_stub target kind)
    target_link_options(${target} PRIVATE -static -municode -s -Wl,--no-insert-timestamp
        -Wl,--file-alignment,0x1000 -Wl,--section-alignment,0x1000)
    if(kind STREQUAL "gui")
        target_link_options(${target} PRIVATE -mwindows)
    else()
        target_link_options(${target} PRIVATE -mconsole)
    endif()
endfunction()
