// main() of a program that holds several QtTest tests: `<program> <test> [QtTest arguments]` runs
// the test registered under that name (its source file's base name, e.g. tst_retriever) with the
// arguments that follow, as the test's own program did.
#include "GroupedTestMain.h"

#include "TestSupport.h"
#include "TestTimeLimit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// "<test>:<seconds>\n" per test of this program, written by the build (cmake/Quilm.cmake).
extern const char *const quilmTestLimits;

namespace {

// Filled while static objects are initialised, before main(): a function-local static is ready
// whichever source registers first.
std::map<std::string, QuilmTests::Entry> &registry()
{
    static std::map<std::string, QuilmTests::Entry> tests;
    return tests;
}

// Children a test starts from its own program with test-function arguments only (applicationFilePath
// plus "someChildFunction") run the same test: the name reaches them through the environment.
constexpr const char *nameVariable = "QUILM_GROUPED_TEST";

// The time limit of test @p name in seconds (quilm_add_test's TIMEOUT), from the table the build
// writes into each program; 0 when the test has none there.
long timeLimitOf(const std::string &name)
{
    const std::string table(quilmTestLimits);
    const std::string key = "\n" + name + ":";
    const std::string lines = "\n" + table;
    const auto at = lines.find(key);
    return at == std::string::npos ? 0 : std::strtol(lines.c_str() + at + key.size(), nullptr, 10);
}

} // namespace

bool QuilmTests::registerTest(const char *sourceFile, Entry entry)
{
    std::string name(sourceFile);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    if (!registry().emplace(name, entry).second) {
        std::fprintf(stderr, "two tests are named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

int main(int argc, char *argv[])
{
    std::vector<char *> args(argv, argv + argc);
    std::string name;
    if (argc > 1 && registry().count(argv[1])) {
        name = argv[1];
        args.erase(args.begin() + 1);
    } else if (const char *inherited = std::getenv(nameVariable); inherited && registry().count(inherited)) {
        name = inherited;
    } else {
        std::fprintf(stderr, "usage: %s <test> [QtTest arguments]\ntests:\n", argv[0]);
        for (const auto &entry : registry())
            std::fprintf(stderr, "  %s\n", entry.first.c_str());
        return 2;
    }
    setenv(nameVariable, name.c_str(), 1);
    TestSupport::keepTestTimeLimit(timeLimitOf(name));
    // The test's own program was named after it: application name, settings and data folders stay
    // what they were.
    QCoreApplication::setApplicationName(QString::fromStdString(name));
    args.push_back(nullptr);
    return TestSupport::testEnded(registry().at(name)(int(args.size()) - 1, args.data()));
}
