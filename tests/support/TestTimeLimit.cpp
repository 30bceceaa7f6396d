#include "TestTimeLimit.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the watch has seen of the functions run so far: the one running and since when, and how long
// each one before it took. It looks four times a second from its own thread, as QtTest's own
// watchdog and its log of a fatal message do: the main thread may be held in a blocking call for
// long, and a function's time is what it spent there too.
struct Functions
{
    std::string current;
    qint64 currentSince = 0;
    std::map<std::string, qint64> took; // function(row) -> ms

    static std::string copied(const char *text)
    {
        return text ? std::string(text, strnlen(text, 512)) : std::string();
    }

    void sample()
    {
        std::string now = copied(QTest::currentTestFunction());
        if (!now.empty())
            now += "(" + copied(QTest::currentDataTag()) + ")";
        if (now == current)
            return;
        const qint64 at = QDateTime::currentMSecsSinceEpoch();
        if (!current.empty())
            took[current] += at - currentSince;
        current = std::move(now);
        currentSince = at;
    }

    [[noreturn]] void endTheTest(long limit, long margin)
    {
        sample();
        const qint64 ranFor = current.empty() ? 0 : QDateTime::currentMSecsSinceEpoch() - currentSince;
        std::vector<std::pair<qint64, std::string>> byTime;
        for (const auto &[name, ms] : took)
            byTime.emplace_back(ms, name);
        std::sort(byTime.rbegin(), byTime.rend());
        std::string longest;
        for (std::size_t i = 0; i < byTime.size() && i < 5; ++i)
            longest += (i ? ", " : "") + byTime[i].second + " " + std::to_string((byTime[i].first + 500) / 1000) + " s";
        qFatal("The test ran out of its time: %ld s from its start (quilm_add_test's TIMEOUT; ended %ld s early, "
               "before ctest kills it); %s had run for %lld s. Longest before it: %s",
               limit, margin, current.empty() ? "no test function" : current.c_str(), static_cast<long long>((ranFor + 500) / 1000),
               longest.empty() ? "none" : longest.c_str());
    }
};

} // namespace

long TestSupport::timeLimitMargin(long seconds)
{
    return std::clamp(seconds / 10, 5L, 20L);
}

void TestSupport::keepTestTimeLimit(long seconds)
{
    // QtTest stops a test function after 5 minutes unless told otherwise, and on Qt 6.4 its watchdog
    // may not restart between functions: the test's own limit holds for each (ctest sets the same).
    if (seconds > 0 && !std::getenv("QTEST_FUNCTION_TIMEOUT"))
        setenv("QTEST_FUNCTION_TIMEOUT", std::to_string(seconds * 1000 - 5000).c_str(), 1);
    // The whole test keeps the same limit and ends itself a little before ctest would kill it, naming
    // the function that was running.
    limitTestTime(seconds);
}

void TestSupport::limitTestTime(long seconds)
{
    if (const char *named = std::getenv("QUILM_TEST_TIME_LIMIT"))
        seconds = std::strtol(named, nullptr, 10);
    if (seconds <= 0)
        return;
    qint64 started = 0;
    if (const char *from = std::getenv("QUILM_TEST_STARTED"))
        started = std::strtoll(from, nullptr, 10);
    if (started <= 0) {
        started = QDateTime::currentMSecsSinceEpoch();
        setenv("QUILM_TEST_STARTED", std::to_string(started).c_str(), 1);
    }
    const long margin = timeLimitMargin(seconds);
    const qint64 endsAt = started + (seconds - margin) * 1000;
    // The thread lives as long as the process: what it uses is its own.
    std::thread([seconds, margin, endsAt] {
        Functions functions;
        std::mutex never;
        std::condition_variable untilTheNextLook;
        std::unique_lock lock(never);
        const auto end = std::chrono::system_clock::time_point(std::chrono::milliseconds(endsAt));
        for (auto now = std::chrono::system_clock::now(); now < end; now = std::chrono::system_clock::now()) {
            untilTheNextLook.wait_until(lock, std::min(end, now + std::chrono::milliseconds(250)));
            functions.sample();
        }
        functions.endTheTest(seconds, margin);
    }).detach();
}
