# A real program that nobody here wrote, for packing with --run: Debian's
# Lua interpreter built for Windows as its own makefile's mingw target
# builds it, lua.exe linked to lua54.dll (the core and the standard
# libraries), both in ${TEST_APPS_DIR}/lua/. The C runtime pieces of the
# compiler are linked in (-static), as in the other test programs, so that
# the folder holds nothing but the two files.
set(LUA_SOURCE_DIR "" CACHE PATH "Lua source tree (Debian's lua5.4 source package)")
if(NOT EXISTS "${LUA_SOURCE_DIR}/src/lua.h")
    message(FATAL_ERROR "Configure the target tree through scripts/build (LUA_SOURCE_DIR)")
endif()

set(lua_src ${LUA_SOURCE_DIR}/src)
set(lua_library_sources
    lapi.c lcode.c lctype.c ldebug.c ldo.c ldump.c lfunc.c lgc.c llex.c lmem.c lobject.c
    lopcodes.c lparser.c lstate.c lstring.c ltable.c ltm.c lundump.c lvm.c lzio.c
    lauxlib.c lbaselib.c lcorolib.c ldblib.c liolib.c lmathlib.c loadlib.c loslib.c
    lstrlib.c ltablib.c lutf8lib.c linit.c)
list(TRANSFORM lua_library_sources PREPEND ${lua_src}/)

add_library(lua54 SHARED ${lua_library_sources})
add_executable(lua ${lua_src}/lua.c)
target_link_libraries(lua PRIVATE lua54)
foreach(t lua54 lua)
    # Lua's own flags, not this tree's (no UNICODE: Lua calls the ANSI
    # functions by their names; no -municode: lua.c has a main).
    set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS -O2 -Wall -Wextra)
    set_property(TARGET ${t} PROPERTY COMPILE_DEFINITIONS LUA_COMPAT_5_3 LUA_BUILD_AS_DLL)
    set_target_properties(${t} PROPERTIES
        C_STANDARD 99
        PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${TEST_APPS_DIR}/lua
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/lua-import)
    target_link_options(${t} PRIVATE -static -s)
endforeach()
