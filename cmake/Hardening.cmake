# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on: the stack
# protector, _FORTIFY_SOURCE, format-string checks, and relocations made read-only and bound at
# start (-z relro -z now), which lintian and hardening-check expect of a package's programs. Only the
# hardening part is taken: optimisation, debug information and prefix maps stay the build's own.
# scripts/setup builds whisper.cpp (linked into quilm) and llama-server with the same flags.
option(QUILM_HARDENING "Compile and link with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT QUILM_HARDENING)
    return()
endif()
find_program(QUILM_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUILM_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags (dpkg-dev) not found: building without the hardening flags")
    return()
endif()

# _quilm_hardening_flags(<dpkg-buildflags variable> <out list>)
function(_quilm_hardening_flags variable out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            "${QUILM_DPKG_BUILDFLAGS}" --get ${variable}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*|Wdate-time)$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

_quilm_hardening_flags(CFLAGS _c)
_quilm_hardening_flags(CXXFLAGS _cxx)
_quilm_hardening_flags(CPPFLAGS _cpp)
_quilm_hardening_flags(LDFLAGS _ld)
# _FORTIFY_SOURCE needs an optimised build (glibc warns in every file without one) and would hide
# faults from the sanitizers.
if(QUILM_SANITIZE)
    list(FILTER _cpp EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()
foreach(flag IN LISTS _cpp)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    else()
        add_compile_options("${flag}")
    endif()
endforeach()
foreach(flag IN LISTS _c)
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
endforeach()
foreach(flag IN LISTS _cxx)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
endforeach()
add_link_options(${_ld})
message(STATUS "Hardening: ${_cxx} ${_cpp} ${_ld}")
