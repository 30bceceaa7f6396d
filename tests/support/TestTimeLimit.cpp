#include "TestTimeLimit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the main thread has seen of the functions run so far: the one running and since when, and
// how long each one before it took. Kept on the heap for the life of the process: the watch thread
// may still wait on it while the program exits.
struct Functions
{
    std::mutex mutex;
    std::string current;
    qint64 currentSince = 0;
    std::map<std::string, qint64> took; // function(row) -> ms

    static Functions &instance()
    {
        static auto *const functions = new Functions;
        return *functions;
    }
};

std::string runningFunction()
{
    const char *function = QTest::currentTestFunction();
    if (!function)
        return {};
    std::string name = std::string(function) + "(";
    if (const char *row = QTest::currentDataTag())
        name += row;
    return name + ")";
}

// Called on the main thread (a timer of the application): notes a change of the running function.
void sample()
{
    const std::string now = runningFunction();
    Functions &functions = Functions::instance();
    const std::lock_guard lock(functions.mutex);
    if (now == functions.current)
        return;
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    if (!functions.current.empty())
        functions.took[functions.current] += at - functions.currentSince;
    functions.current = now;
    functions.currentSince = at;
}

// Started with the test's application (a routine Qt runs when it is created): the timer that follows
// the functions lives on the main thread, whose event loop every waiting test turns.
void followFunctions()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, timer, sample);
    timer->start();
}

[[noreturn]] void endTheTest(long limit, long margin)
{
    Functions &functions = Functions::instance();
    std::string running;
    std::string longest;
    qint64 ranFor = 0;
    {
        const std::lock_guard lock(functions.mutex);
        running = functions.current;
        ranFor = functions.current.empty() ? 0 : QDateTime::currentMSecsSinceEpoch() - functions.currentSince;
        std::vector<std::pair<qint64, std::string>> byTime;
        for (const auto &[name, ms] : functions.took)
            byTime.emplace_back(ms, name);
        std::sort(byTime.rbegin(), byTime.rend());
        for (std::size_t i = 0; i < byTime.size() && i < 5; ++i)
            longest += (i ? ", " : "") + byTime[i].second + " " + std::to_string((byTime[i].first + 500) / 1000) + " s";
    }
    qFatal("The test ran out of its time: %ld s from its start (quilm_add_test's TIMEOUT; ended %ld s early, "
           "before ctest kills it); %s had run for %lld s. Longest before it: %s",
           limit, margin, running.empty() ? "no test function" : running.c_str(), static_cast<long long>((ranFor + 500) / 1000),
           longest.empty() ? "none" : longest.c_str());
}

} // namespace

long TestSupport::timeLimitMargin(long seconds)
{
    return std::clamp(seconds / 10, 5L, 20L);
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
    qAddPreRoutine(followFunctions);
    std::thread([seconds, margin, endsAt] {
        std::mutex never;
        std::condition_variable untilTheEnd;
        std::unique_lock lock(never);
        const auto end = std::chrono::system_clock::time_point(std::chrono::milliseconds(endsAt));
        while (std::chrono::system_clock::now() < end)
            untilTheEnd.wait_until(lock, end);
        endTheTest(seconds, margin);
    }).detach();
}
