# Helpers shared by the subsystem folders and the tests.

# quilm_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>])
# One QtTest executable registered with ctest. Tests run inside the headless session of scripts/test;
# QT_QPA_PLATFORM stays whatever the session sets unless OFFSCREEN is given. The label "audio" marks a
# test that plays into, records from or reconfigures the session's one audio server: such tests take
# turns, since each expects the devices and sounds it set up itself. APP marks a test that drives the
# real quilm executable (through AppDriver): it is built first.
function(quilm_add_test name)
    cmake_parse_arguments(T "OFFSCREEN;APP" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    qt_add_executable(${name} ${T_SOURCES})
    # A test is one source or a few with fixtures of their own: nothing to batch (see BuildSpeed.cmake).
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests UNITY_BUILD OFF)
    target_link_libraries(${name} PRIVATE Qt6::Test quilm_testsupport ${T_LIBS})
    # Besides the console, each run writes its QtTest log where scripts/test looks for skips
    # (ctest counts a skipped test function as a pass).
    add_test(NAME ${name} COMMAND ${name} -o "${CMAKE_BINARY_DIR}/test-logs/${name}.txt,txt" -o -,txt)
    set(env "QUILM_BUILD_DIR=${CMAKE_BINARY_DIR}")
    if(T_OFFSCREEN)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    if(T_APP)
        add_dependencies(${name} quilm)
    endif()
    # Tests that play into or record from the session's one audio server take turns; so do tests
    # that drive a real window, since they find windows and send input on the one X display.
    set(locks "")
    if("audio" IN_LIST T_LABELS)
        list(APPEND locks session_audio_server)
    endif()
    if("gui" IN_LIST T_LABELS)
        list(APPEND locks session_display)
    endif()
    if(locks)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
endfunction()

# quilm_link_subsystems(<target> <PUBLIC|PRIVATE>)
# Links every subsystem of QUILM_SUBSYSTEMS into <target>: its library and, for a QML module, the
# module's plugin (which registers its types and QML files).
function(quilm_link_subsystems target scope)
    foreach(sub IN LISTS QUILM_SUBSYSTEMS)
        string(TOLOWER "${sub}" lower)
        if(NOT TARGET quilm_${lower})
            message(FATAL_ERROR "Quilm/${sub} does not define the library quilm_${lower}")
        endif()
        target_link_libraries(${target} ${scope} quilm_${lower})
        get_target_property(uri quilm_${lower} QT_QML_MODULE_URI)
        if(uri)
            target_link_libraries(${target} ${scope} quilm_${lower}plugin)
        endif()
    endforeach()
endfunction()
