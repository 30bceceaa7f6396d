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
