# Run by CPack after each generator (CPACK_POST_BUILD_SCRIPTS). CPack 3.25
# makes the Debian package reproducibly, but its TGZ and ZIP generators
# write the entries in the order the file system lists the staging folder
# and with the packaging user as their owner, both of which vary from one
# machine to the next. The tarball and the zip are therefore written again
# from the same staging folder: entries in name order, owner root, every time
# stamp SOURCE_DATE_EPOCH (as CPack gives them), modes u=rwX,go=rX, no
# extra fields in the zip.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
    return()
endif()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: make the bundles with scripts/release")
endif()
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package from ${CPACK_GENERATOR}, not: ${CPACK_PACKAGE_FILES}")
endif()
set(package "${CPACK_PACKAGE_FILES}")
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
get_filename_component(parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${parent}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}")
    endif()
endfunction()

run(chmod -R u+rwX,go+rX,go-w "${top}")
run(find "${top}" -exec touch -h -d "@${epoch}" {} +)
file(REMOVE "${package}")
if(CPACK_GENERATOR STREQUAL "TGZ")
    execute_process(
        COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
                    "--mtime=@${epoch}" --file=- "${top}"
        COMMAND gzip -9 --no-name
        WORKING_DIRECTORY "${parent}" OUTPUT_FILE "${package}" RESULTS_VARIABLE statuses)
else()
    # zip keeps the order of the names it is given; -X leaves out owner and
    # time fields; the DOS time is local time, so the zone is fixed.
    execute_process(
        COMMAND find "${top}" -print
        COMMAND env LC_ALL=C sort
        COMMAND env TZ=UTC zip -X -9 -q -@ "${package}"
        WORKING_DIRECTORY "${parent}" RESULTS_VARIABLE statuses)
endif()
if(NOT statuses MATCHES "^0(;0)*$")
    message(FATAL_ERROR "writing ${package} failed: ${statuses}")
endif()
