// Included ahead of every source of a test program that holds several QtTest tests (see
// quilm_add_test in cmake/Quilm.cmake). QTEST_MAIN and its variants then register the test under its
// source file's name instead of defining main(); GroupedTestMain.cpp runs the one named on the
// command line, in a process of its own as before.
#pragma once

#include <QtTest/qtest.h>

namespace QuilmTests {
using Entry = int (*)(int argc, char *argv[]);
/** @brief Registers the test defined in @p sourceFile (its base name is the test's name). */
bool registerTest(const char *sourceFile, Entry entry);
}

#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#undef QTEST_APPLESS_MAIN

// The body of Qt's QTEST_MAIN_WRAPPER, as a registered function. Names carry the test class's name:
// the sources of a program are compiled together in batches.
#define QUILM_GROUPED_TEST(TestObject, ...) \
    static int quilmTestMain_##TestObject(int argc, char *argv[]) \
    { \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    } \
    static const bool quilmTestRegistered_##TestObject = QuilmTests::registerTest(__FILE__, quilmTestMain_##TestObject);

#define QTEST_MAIN(TestObject) QUILM_GROUPED_TEST(TestObject, QTEST_MAIN_SETUP())
#define QTEST_GUILESS_MAIN(TestObject) QUILM_GROUPED_TEST(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define QTEST_APPLESS_MAIN(TestObject) QUILM_GROUPED_TEST(TestObject)
