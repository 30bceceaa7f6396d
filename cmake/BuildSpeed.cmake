# How fast Quilm builds: the linker and the amount of debug information. Nothing here changes what
# the programs do; each choice can be changed. scripts/phase-times measures a run's phases.

# The linker. GNU ld spends most of a link reading the debug information of the static subsystem
# libraries, and every test program links them; lld (Debian package "lld") and mold link the same
# objects in a third to a half of the CPU time. On two cores lld used the least CPU of the two for
# a test program and the same for quilm. "auto" takes the first of them the compiler accepts.
set(QUILM_LINKER auto CACHE STRING
    "Linker for Quilm's programs: auto (lld, else mold, else the compiler's default), lld, mold, gold, bfd or default")
set_property(CACHE QUILM_LINKER PROPERTY STRINGS auto lld mold gold bfd default)
if(QUILM_LINKER STREQUAL "auto")
    set(_quilm_linkers lld mold)
elseif(QUILM_LINKER STREQUAL "default")
    set(_quilm_linkers "")
else()
    set(_quilm_linkers ${QUILM_LINKER})
endif()
set(QUILM_LINKER_USED "the compiler's default")
include(CheckLinkerFlag)
foreach(_ld IN LISTS _quilm_linkers)
    check_linker_flag(CXX "-fuse-ld=${_ld}" QUILM_LINKER_${_ld}_WORKS)
    if(QUILM_LINKER_${_ld}_WORKS)
        add_link_options("-fuse-ld=${_ld}")
        set(QUILM_LINKER_USED ${_ld})
        break()
    elseif(NOT QUILM_LINKER STREQUAL "auto")
        message(FATAL_ERROR "QUILM_LINKER=${QUILM_LINKER}, but the compiler cannot link with it")
    endif()
endforeach()
message(STATUS "Linking with ${QUILM_LINKER_USED} (QUILM_LINKER=${QUILM_LINKER})")

# Debug information. Full DWARF (-g) makes each object file many times larger, costs about a seventh
# of the compile time and most of every link; line tables (-g1) still give a backtrace its functions,
# files and lines, which is what a failing test or a crash report needs, so they are the default.
# "full" for a debugger session (-DQUILM_DEBUG_INFO=full).
set(QUILM_DEBUG_INFO lines CACHE STRING
    "Debug information of Debug and RelWithDebInfo builds: full (-g), lines (-g1: functions and line tables) or none")
set_property(CACHE QUILM_DEBUG_INFO PROPERTY STRINGS full lines none)
if(QUILM_DEBUG_INFO STREQUAL "lines")
    set(_quilm_g "-g1")
elseif(QUILM_DEBUG_INFO STREQUAL "none")
    set(_quilm_g "-g0")
elseif(NOT QUILM_DEBUG_INFO STREQUAL "full")
    message(FATAL_ERROR "QUILM_DEBUG_INFO is full, lines or none, not '${QUILM_DEBUG_INFO}'")
endif()
if(_quilm_g)
    foreach(_lang C CXX)
        foreach(_config DEBUG RELWITHDEBINFO)
            string(REGEX REPLACE "(^| )-g( |$)" "\\1${_quilm_g}\\2" CMAKE_${_lang}_FLAGS_${_config} "${CMAKE_${_lang}_FLAGS_${_config}}")
        endforeach()
    endforeach()
endif()

# Unity build: the sources of each library and program are compiled in batches, one translation
# unit per batch, so the Qt headers that every source includes are parsed once per batch instead of
# once per file (a subsystem library compiled in a quarter of the CPU time). A change to one source
# recompiles its batch. Names at file scope must therefore be unique within a target.
option(QUILM_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
if(QUILM_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()

# Precompiled Qt headers. Reading the Qt headers that a batch of sources includes (QtCore, QtQml,
# QtQuick...) takes GCC several seconds: one target, quilm_precompiled, parses the ones most of our
# sources include (cmake/PrecompiledQt.h) once into a precompiled header that every target of ours
# reuses; each compile then loads it in about half a second (a whole-module header set made it
# larger and slower to load than to read for a small source). The generated QML cache and resource
# sources include little and keep without it. GCC takes a precompiled header only where the macros it was made with are
# defined alike, so each target that reuses it gets the same set of Qt's module macros (QT_*_LIB:
# they only say which modules are linked; and _REENTRANT, which some libraries ask for and glibc no
# longer needs). QtTest stays out: the macros Qt gives its users name the
# folder of each test, which differ. -Winvalid-pch names any source it is not used for, which
# then silently reads the headers once more. Targets that build a Qt plugin (QT_STATICPLUGIN changes
# what the plugin headers declare) and sources that must include GLib's headers before any of Qt's
# (see quilm_skip_precompiled_headers) read their headers themselves.
option(QUILM_PRECOMPILED_HEADERS "Parse the Qt headers once for all of Quilm's targets" ON)
set(QUILM_PCH_DEFINITIONS QT_CONCURRENT_LIB QT_CORE_LIB QT_DBUS_LIB QT_GUI_LIB QT_NETWORK_LIB QT_OPENGL_LIB
    QT_QMLINTEGRATION_LIB QT_QMLMODELS_LIB QT_QML_LIB QT_QUICKCONTROLS2_LIB QT_QUICK_LIB QT_SVG_LIB QT_TESTLIB_LIB _REENTRANT)

# quilm_skip_precompiled_headers(<sources...>): sources that include GLib's headers, which name struct
# members "signals", a keyword Qt defines: they must read GLib's headers before any of Qt's.
function(quilm_skip_precompiled_headers)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

if(QUILM_PRECOMPILED_HEADERS)
    function(_quilm_reuse_precompiled_in dir)
        get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(t IN LISTS targets)
            get_target_property(type ${t} TYPE)
            get_target_property(defs ${t} COMPILE_DEFINITIONS)
            get_target_property(links ${t} LINK_LIBRARIES)
            if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR t STREQUAL "quilm_precompiled"
               OR t MATCHES "(plugin|plugin_init|_qmlcache|_resources_[0-9]+)$" OR "QT_STATICPLUGIN" IN_LIST defs
               OR NOT links MATCHES "(Qt6::|quilm_)")
                continue()
            endif()
            target_compile_definitions(${t} PRIVATE ${QUILM_PCH_DEFINITIONS})
            target_compile_options(${t} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>")
            target_precompile_headers(${t} REUSE_FROM quilm_precompiled)
        endforeach()
        get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
        foreach(sub IN LISTS subdirs)
            _quilm_reuse_precompiled_in("${sub}")
        endforeach()
    endfunction()
    # (made at the end of the top folder, so that it is compiled with the options every target has)
    function(_quilm_reuse_precompiled)
        file(WRITE "${CMAKE_BINARY_DIR}/quilm_precompiled.cpp" "// the precompiled Qt headers' own target\n")
        add_library(quilm_precompiled OBJECT "${CMAKE_BINARY_DIR}/quilm_precompiled.cpp")
        set_target_properties(quilm_precompiled PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
        target_link_libraries(quilm_precompiled PRIVATE Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2
            Qt6::Network Qt6::Svg Qt6::Concurrent Qt6::DBus)
        target_compile_definitions(quilm_precompiled PRIVATE ${QUILM_PCH_DEFINITIONS})
        target_precompile_headers(quilm_precompiled PRIVATE
            "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/PrecompiledQt.h>")
        _quilm_reuse_precompiled_in("${CMAKE_SOURCE_DIR}")
    endfunction()
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quilm_reuse_precompiled)
endif()
