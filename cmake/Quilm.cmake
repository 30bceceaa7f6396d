# Helpers shared by the subsystem folders and the tests.

# The tests of one folder are built into one program, quilm_tests_<folder>, whose sources are compiled
# together in batches (the Qt and Quilm headers every test includes are read once per batch, not once
# per test): `quilm_tests_<folder> <test> [QtTest arguments]` runs one test, and ctest still runs each
# test in a process of its own. Per-test settings go to the INTERFACE library named after the test
# (target_compile_definitions(<test> INTERFACE ...)), which the folder's program links.
# _quilm_test_group(<variable>): the current folder's test program, created on first use.
function(_quilm_test_group out)
    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    string(TOLOWER "${folder}" folder)
    set(group quilm_tests_${folder})
    if(NOT TARGET ${group})
        qt_add_executable(${group} ${PROJECT_SOURCE_DIR}/tests/support/GroupedTestMain.cpp)
        # Each batch starts with the header that turns QTEST_MAIN into a registration. A test class
        # that names a type of its file's anonymous namespace is no fault here (GCC warns since the
        # file is included by the batch).
        set_target_properties(${group} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8
            UNITY_BUILD_CODE_BEFORE_INCLUDE "#include \"GroupedTestMain.h\"")
        target_link_libraries(${group} PRIVATE Qt6::Test quilm_testsupport)
        target_compile_options(${group} PRIVATE -Wno-subobject-linkage)
        # Each test's time limit (quilm_add_test's TIMEOUT), "<test>:<seconds>" a line: the program
        # gives its test functions the same limit also when run by hand (GroupedTestMain.cpp).
        set(limits "${CMAKE_CURRENT_BINARY_DIR}/${group}_limits.cpp")
        file(GENERATE OUTPUT "${limits}" CONTENT "extern const char *const quilmTestLimits;\nconst char *const quilmTestLimits = \"$<JOIN:$<TARGET_PROPERTY:${group},QUILM_TEST_LIMITS>,\\n>\\n\";\n")
        target_sources(${group} PRIVATE "${limits}")
        set_source_files_properties("${limits}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_AUTOGEN ON SKIP_PRECOMPILE_HEADERS ON)
    endif()
    set(${out} ${group} PARENT_SCOPE)
endfunction()

# quilm_keep_test_time_limit(<program> <seconds>)
# A test program with a main() of its own keeps its time limit (ctest's TIMEOUT) as the folders'
# programs do (GroupedTestMain.cpp): each test function gets it from QtTest, and the program ends
# itself a little before ctest would kill it, naming the function it was in (tests/support/
# TestTimeLimit.h). Armed before its main() runs (OwnTestTimeLimit.cpp).
function(quilm_keep_test_time_limit program seconds)
    target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/OwnTestTimeLimit.cpp)
    target_compile_definitions(${program} PRIVATE QUILM_TEST_TIMEOUT=${seconds})
    target_link_libraries(${program} PRIVATE Qt6::Test quilm_testsupport)
endfunction()

# quilm_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>]
#                [OFFSCREEN] [APP] [OWN_MAIN])
# One QtTest test registered with ctest, built into its folder's test program (above); OWN_MAIN marks
# a test with a main() of its own, which stays a program of its own. Tests run inside the headless
# session of scripts/test; QT_QPA_PLATFORM stays whatever the session sets unless OFFSCREEN is given.
# The label "audio" marks a test that plays into, records from or reconfigures an audio server, "gui"
# one that finds windows and sends input on an X display, "keyring" one that stores and removes
# secrets in the Secret Service: each of them runs in a session of its own (scripts/session-test: its
# own Xvfb, D-Bus bus, keyring and audio server), so they run side by side instead of taking turns on
# the pass's one display and server. APP marks a test that drives the real quilm
# executable (through AppDriver): it is built first.
function(quilm_add_test name)
    cmake_parse_arguments(T "OFFSCREEN;APP;OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(NOT T_OWN_MAIN)
        _quilm_test_group(program)
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${T_LIBS})
        target_sources(${program} PRIVATE ${T_SOURCES})
        # Only the tests themselves are batched; fixtures shared by several tests (and the ones that
        # include GLib or Xlib headers) are compiled on their own.
        foreach(source IN LISTS T_SOURCES)
            get_filename_component(file "${source}" NAME)
            if(NOT file MATCHES "^tst_.*\\.cpp$")
                set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
        target_link_libraries(${program} PRIVATE ${name})
        set_property(TARGET ${program} APPEND PROPERTY QUILM_TEST_LIMITS "${name}:${T_TIMEOUT}")
        set(command $<TARGET_FILE:${program}> ${name})
    else()
        set(program ${name})
        qt_add_executable(${name} ${T_SOURCES})
        # A test of its own is one source or a few with fixtures of their own: nothing to batch.
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests UNITY_BUILD OFF)
        target_link_libraries(${name} PRIVATE Qt6::Test quilm_testsupport ${T_LIBS})
        quilm_keep_test_time_limit(${name} ${T_TIMEOUT})
        set(command $<TARGET_FILE:${name}>)
    endif()
    # Besides the console, each run writes its QtTest log where scripts/test looks for skips
    # (ctest counts a skipped test function as a pass).
    set(session OFF)
    if("audio" IN_LIST T_LABELS OR "gui" IN_LIST T_LABELS OR "keyring" IN_LIST T_LABELS)
        add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/session-test ${name} ${command})
        set(session ON)
    else()
        add_test(NAME ${name} COMMAND ${command} -o "${CMAKE_BINARY_DIR}/test-logs/${name}.txt,txt" -o -,txt)
    endif()
    # QtTest's own limit per test function (5 minutes unless set) is the test's whole time here: on
    # Qt 6.4 its watchdog is not always restarted between functions, so a program that runs longer
    # than that in all could be killed in whichever function it is at, and a test given more than 5
    # minutes must have them. A few seconds short of ctest's limit. The program also keeps the limit
    # for its whole run (tests/support/TestTimeLimit.h) and ends itself before ctest's kill, which
    # says nothing, with a message naming the function it was in.
    math(EXPR function_limit "${T_TIMEOUT} * 1000 - 5000")
    set(env "QUILM_BUILD_DIR=${CMAKE_BINARY_DIR}" "QTEST_FUNCTION_TIMEOUT=${function_limit}")
    if(T_OFFSCREEN)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    # Without the timings of an earlier run (a fresh clone) ctest starts the tests in the order of
    # their COST: the tests given the longest time first, so that none of them starts last and keeps
    # the pass going alone.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" COST ${T_TIMEOUT})
    # A session test takes a slot of a group of the machine's processors, which its whole session then
    # runs on (scripts/test writes the groups into a resource spec for ctest; session-test confines
    # the session): its live audio and its window share those processors with a bounded number of
    # other sessions, and what it starts sizes its threads to them, not to the whole machine. Run
    # without such a spec (plain ctest), the property is ignored.
    if(session)
        set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "processors:1")
    endif()
    if(T_APP)
        add_dependencies(${program} quilm)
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
