# tarnwick_add_launcher: a finished single executable from an application
# module built in this project and the files that travel with it.
#
#   tarnwick_add_launcher(<name>
#       MODULE <dll target>          the application module (exports run_code)
#       [FILES <file>...]            further files for the root of the run directory
#       [DIRECTORY <dir>]            a folder whose whole tree travels along
#       [GUI]                        Windows GUI subsystem (default: console)
#       [ICON <file.ico>] [VERSION <a.b.c.d>] [LEVEL <n>] [NO_CHECKSUM]
#       [RUN_BASE <template>]        folder for the run directories (default {TEMP})
#       [KEEP [KEEP_CHECK_CONTENT]]  kept mode: unpack once, run later starts from there
#       [NO_PROGRESS_WINDOW]         GUI: no progress window on a long start
#       [SPLASH <file>]              GUI: a BMP or PNG shown in the progress window
#       [PROGRESS_LINE]              console: a progress line on stderr while unpacking
#       [OUTPUT_DIRECTORY <dir>])
#
# The frame carries a content checksum, which the launcher checks before it
# starts the application; NO_CHECKSUM leaves it out (CHECKSUM, the default,
# is accepted too). RUN_BASE is tarnwick-pack's --run-base; write its
# backslashes as a bracket argument, RUN_BASE [=[{CACHE_DIR}\myapp]=].
# KEEP and KEEP_CHECK_CONTENT are --keep and --keep-check-content.
# NO_PROGRESS_WINDOW, SPLASH and PROGRESS_LINE are --no-progress-window,
# --splash and --progress-line; the packer refuses those that do not fit
# the subsystem. A relative SPLASH path is taken from the calling folder;
# the image is a file dependency.
#
# Needs TARNWICK_PACK (the tarnwick-pack program, Linux or Windows build) and
# TARNWICK_RUNTIME_OUT (its runtime directory: the two launcher stubs, the
# default icon, the manifest). Packing runs no compiler or linker. Creates
# the target <name> and <name>.exe.
function(tarnwick_add_launcher name)
    cmake_parse_arguments(ARG "GUI;CHECKSUM;NO_CHECKSUM;KEEP;KEEP_CHECK_CONTENT;NO_PROGRESS_WINDOW;PROGRESS_LINE"
        "MODULE;DIRECTORY;ICON;VERSION;LEVEL;RUN_BASE;SPLASH;OUTPUT_DIRECTORY" "FILES" ${ARGN})
    if(NOT ARG_MODULE)
        message(FATAL_ERROR "tarnwick_add_launcher(${name}): MODULE is required")
    endif()
    if(NOT ARG_OUTPUT_DIRECTORY)
        set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set(appdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.appdir)
    set(exe ${ARG_OUTPUT_DIRECTORY}/${name}.exe)

    set(options --name ${name} --console)
    if(ARG_GUI)
        set(options --name ${name} --gui)
    endif()
    if(ARG_ICON)
        list(APPEND options --icon ${ARG_ICON})
    endif()
    if(ARG_VERSION)
        list(APPEND options --version ${ARG_VERSION})
    elseif(TARNWICK_VERSION)
        list(APPEND options --version ${TARNWICK_VERSION})
    endif()
    if(ARG_LEVEL)
        list(APPEND options --level ${ARG_LEVEL})
    endif()
    if(ARG_CHECKSUM AND ARG_NO_CHECKSUM)
        message(FATAL_ERROR "tarnwick_add_launcher(${name}): CHECKSUM and NO_CHECKSUM contradict each other")
    endif()
    if(ARG_NO_CHECKSUM)
        list(APPEND options --no-checksum)
    endif()
    if(ARG_RUN_BASE)
        list(APPEND options --run-base ${ARG_RUN_BASE})
    endif()
    if(ARG_KEEP)
        list(APPEND options --keep)
    endif()
    if(ARG_KEEP_CHECK_CONTENT)
        list(APPEND options --keep-check-content)
    endif()
    if(ARG_NO_PROGRESS_WINDOW)
        list(APPEND options --no-progress-window)
    endif()
    if(ARG_SPLASH)
        # Relative to the calling folder, as a dependency is; the packer runs in the build folder.
        get_filename_component(ARG_SPLASH ${ARG_SPLASH} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND options --splash ${ARG_SPLASH})
    endif()
    if(ARG_PROGRESS_LINE)
        list(APPEND options --progress-line)
    endif()

    set(stage_commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${appdir}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${appdir})
    # The stub is a file dependency too: a new stub makes a new launcher.
    set(stub ${TARNWICK_RUNTIME_OUT}/launcher-console.stub)
    if(ARG_GUI)
        set(stub ${TARNWICK_RUNTIME_OUT}/launcher-gui.stub)
    endif()
    set(depends ${ARG_MODULE} ${TARNWICK_PACK} ${ARG_FILES} ${ARG_ICON} ${ARG_SPLASH} ${stub})
    if(TARGET tarnwick_runtime)
        list(APPEND depends tarnwick_runtime)
    endif()
    if(ARG_DIRECTORY)
        list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${ARG_DIRECTORY} ${appdir})
        file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS ${ARG_DIRECTORY}/*)
        list(APPEND depends ${tree_files})
    endif()
    if(ARG_FILES)
        list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy ${ARG_FILES} ${appdir}/)
    endif()
    list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${ARG_MODULE}> ${appdir}/)

    add_custom_command(OUTPUT ${exe}
        ${stage_commands}
        COMMAND ${TARNWICK_PACK} exe ${appdir} --module $<TARGET_FILE_NAME:${ARG_MODULE}>
                ${options} --runtime ${TARNWICK_RUNTIME_OUT} -o ${exe}
        DEPENDS ${depends}
        COMMENT "Packing ${name}.exe"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${exe})
endfunction()
