# The release bundles, made by CPack (scripts/release runs it in both trees):
#   build/host    tarnwick-pack_<version>_amd64.deb          (DEB)
#                 tarnwick-pack-<version>-linux-x86_64.tar.gz   (TGZ)
#       bin/tarnwick-pack, lib/tarnwick/runtime/, share/doc/tarnwick-pack/,
#       share/man/man1/tarnwick-pack.1.gz (made from its --help);
#       the packer finds its runtime at ../lib/tarnwick/runtime.
#   build/target  tarnwick-pack-<version>-windows-x86_64.zip    (ZIP)
#       tarnwick-pack.exe, runtime/, README.txt, LICENSE.txt;
#       the packer finds its runtime beside itself.
# Every bundle ships a packer that carries no path of this machine and the
# runtime that the target tree builds. CPack's DEB output is reproducible as
# it comes; cpack_archives.cmake writes the TGZ and ZIP again (it says why),
# cpack_changelog.cmake adds the package's changelog.

set(TARNWICK_RUNTIME_FILES launcher-console.stub launcher-gui.stub tarnwick.ico app.manifest)
set(bundle_docs ${CMAKE_CURRENT_LIST_DIR})

# Directories of the staging folder get these modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# scripts/release builds first; packaging itself builds nothing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(NOT CMAKE_CROSSCOMPILING)
    install(TARGETS tarnwick-pack-relocatable RUNTIME DESTINATION bin)
    foreach(file ${TARNWICK_RUNTIME_FILES})
        install(FILES ${TARNWICK_RUNTIME_DIR}/${file} DESTINATION lib/tarnwick/runtime)
    endforeach()
    install(FILES ${bundle_docs}/copyright DESTINATION share/doc/tarnwick-pack)
    # The manual page: the packer's own --help and --version, through help2man.
    find_program(TARNWICK_HELP2MAN help2man REQUIRED)
    set(manual_page ${CMAKE_BINARY_DIR}/tarnwick-pack.1.gz)
    add_custom_command(OUTPUT ${manual_page}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-manual-page $<TARGET_FILE:tarnwick-pack-relocatable> ${manual_page}
        DEPENDS tarnwick-pack-relocatable ${CMAKE_SOURCE_DIR}/scripts/make-manual-page
        COMMENT "Making the manual page of tarnwick-pack")
    add_custom_target(tarnwick_pack_manual_page ALL DEPENDS ${manual_page})
    install(FILES ${manual_page} DESTINATION share/man/man1)
    set(CPACK_GENERATOR DEB TGZ)
    set(CPACK_SYSTEM_NAME linux-x86_64)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(TARNWICK_PACKAGE_MAINTAINER "The Tarnwick developers <tarnwick@example.org>" CACHE STRING
        "Maintainer field of the Debian package")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_PACKAGE_MAINTAINER}")
else()
    install(PROGRAMS $<TARGET_FILE:tarnwick-pack> DESTINATION .)
    foreach(file ${TARNWICK_RUNTIME_FILES})
        install(FILES ${TARNWICK_RUNTIME_OUT}/${file} DESTINATION runtime)
    endforeach()
    install(FILES ${bundle_docs}/README-windows.txt DESTINATION . RENAME README.txt)
    install(FILES ${bundle_docs}/copyright DESTINATION . RENAME LICENSE.txt)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x86_64)
endif()

set(CPACK_PACKAGE_NAME tarnwick-pack)
set(CPACK_PACKAGE_VERSION ${TARNWICK_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packs an application folder into one self-extracting Windows launcher")
set(CPACK_PACKAGE_DESCRIPTION "tarnwick-pack turns a folder with an application DLL into one Windows x86-64
executable that unpacks it into a fresh run directory, runs it and removes
the directory again. It needs no compiler: it builds the launcher from
prebuilt stubs, which this package carries.")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${TARNWICK_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_per_generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_changelog.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_archives.cmake)
include(CPack)
