// Compiled into each test program that has a main() of its own (quilm_add_test's OWN_MAIN, the Qt
// Quick Test runner) with its time limit as QUILM_TEST_TIMEOUT, by quilm_keep_test_time_limit: the
// limit is armed while static objects are initialised, before that main() runs, so that no main()
// has to remember it. The program then ends itself a little before ctest's limit as the tests of
// the shared main() do, naming the function it was in, and its session still keeps its logs.
#include "TestTimeLimit.h"

#ifndef QUILM_TEST_TIMEOUT
#error "QUILM_TEST_TIMEOUT (the test's time limit in seconds) is set by quilm_keep_test_time_limit"
#endif

namespace {
[[maybe_unused]] const bool armed = (TestSupport::keepTestTimeLimit(QUILM_TEST_TIMEOUT), true);
}
