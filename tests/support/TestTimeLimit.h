// The whole time a test program may take (quilm_add_test's TIMEOUT), kept by the program itself.
// ctest kills a test that runs past its limit without a word on where the time went, and the kill
// leaves no QtTest log entry, no audio server log and no end for what the test started. A little
// before ctest's limit the program ends itself instead, with a fatal message that QtTest logs under
// the function then running: its row, how long it had run and the functions that took longest
// before it. It ends as QtTest's own time-out of a function does (the logs a failure keeps stay).
#pragma once

namespace TestSupport {

/**
 * @brief Arms the limit of @p seconds for this test program, counted from QUILM_TEST_STARTED
 * (milliseconds since the epoch, set by scripts/session-test when ctest starts it), else from now;
 * QUILM_TEST_TIME_LIMIT, when set, replaces @p seconds. The program ends itself timeLimitMargin()
 * before the limit. Children the test starts from its own program inherit the same start.
 */
void limitTestTime(long seconds);
/**
 * @brief Keeps the time limit of @p seconds (quilm_add_test's TIMEOUT; none when 0) for the test
 * program about to run: QtTest's limit of each function (QTEST_FUNCTION_TIMEOUT, unless set) a few
 * seconds short of it, and limitTestTime() for the whole run. Called before the test runs: by the
 * shared main() of a folder's tests, and for a program with a main() of its own before that main()
 * (OwnTestTimeLimit.cpp, which the build adds to each such program).
 */
void keepTestTimeLimit(long seconds);
/** @brief How many seconds before a limit of @p seconds the program ends itself. */
long timeLimitMargin(long seconds);

} // namespace TestSupport
