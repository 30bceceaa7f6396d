# Injected into a third-party build (CMAKE_PROJECT_INCLUDE): every target outside ggml is compiled
# with -O1 instead of the Release -O3. How fast a model runs is decided by ggml's compute kernels,
# which keep -O3; the server, its shared code, the multimodal library and the model-graph code spend
# their time in parsing and bookkeeping, and -O1 compiles them in about half the time.
get_property(_quilm_light_opt_done GLOBAL PROPERTY QUILM_LIGHT_OPT_DEFERRED)
if(NOT _quilm_light_opt_done)
    set_property(GLOBAL PROPERTY QUILM_LIGHT_OPT_DEFERRED TRUE)

    function(_quilm_light_opt_in dir)
        get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(t IN LISTS targets)
            get_target_property(type ${t} TYPE)
            if(t MATCHES "^ggml" OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
                continue()
            endif()
            set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS
                "$<$<CONFIG:Release>:-O1>")
        endforeach()
        get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
        foreach(sub IN LISTS subdirs)
            _quilm_light_opt_in("${sub}")
        endforeach()
    endfunction()

    function(_quilm_light_opt)
        _quilm_light_opt_in("${CMAKE_SOURCE_DIR}")
    endfunction()
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quilm_light_opt)
endif()
