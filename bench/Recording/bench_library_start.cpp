// How long the real quilm takes from its start to a window the user can work with, with an empty
// library and with a large generated one (LibraryFixture): the target is at most 1.5 times the
// empty library's time at 10,000 records. Each round starts both, one after the other, each in its
// own home (the library written once); the medians are compared. Two moments are timed: the window shown (polled with xdotool
// every 20 ms) and the window's items reported by the application (its UI snapshot, written every
// 200 ms: a coarser figure that also says the event loop runs). Exits 2 when a target is missed.
//
// Usage (inside the session): scripts/session build/bench/bench_library_start [--records 10000] [--rounds 5]
#include "AppDriver.h"
#include "BenchOptions.h"
#include "LibraryFixture.h"
#include "LibraryOptions.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double targetRatio = 1.5;

struct Start
{
    double shownMs = -1;
    double itemsMs = -1;
};

/** Starts quilm in @p app and times it; -1 figures when it did not come up within a minute. */
Start timeStart(AppDriver &app)
{
    Start start;
    const QString pulse = qEnvironmentVariable("PULSE_SERVER");
    app.environment().insert(QStringLiteral("PULSE_SERVER"),
                             pulse.isEmpty() ? QStringLiteral("unix:%1/pulse/native").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")) : pulse);
    QElapsedTimer timer;
    timer.start();
    if (!app.start())
        return start;
    QDeadlineTimer deadline(60000);
    QString window;
    while (!deadline.hasExpired() && app.process().state() != QProcess::NotRunning) {
        if (window.isEmpty()) {
            QByteArray ids;
            if (TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                            QString::number(app.process().processId()), QStringLiteral("--name"),
                                                            QStringLiteral("^Quilm$")},
                                 &ids, 5000)
                == 0) {
                window = QString::fromLatin1(ids.trimmed().split('\n').first());
                start.shownMs = double(timer.nsecsElapsed()) / 1e6;
            }
        }
        if (!window.isEmpty()) {
            const QJsonArray items = app.items();
            if (std::any_of(items.cbegin(), items.cend(), [&window](const QJsonValue &item) {
                    return item.toObject().value(QStringLiteral("window")).toString() == window;
                })) {
                start.itemsMs = double(timer.nsecsElapsed()) / 1e6;
                break;
            }
        }
        QTest::qWait(20);
    }
    app.stop(60000);
    return start;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const LibraryOptions::Values options =
        LibraryOptions::read(application, QStringLiteral("Start to a usable window: empty library against a large generated one."),
                             QStringLiteral("Records in the large library."), QStringLiteral("Starts of each kind."));
    const int count = options.records;
    const int rounds = options.rounds;
    if (!TestSupport::insideTestSession()) {
        std::fprintf(stderr, "Run it inside scripts/session: it starts the application in the session's X server.\n");
        return 2;
    }
    const QList<VoiceRecord> library = LibraryFixture::generate(count, options.seed);

    // One home for each kind, started again every round (the library is written once).
    AppDriver emptyHome;
    AppDriver largeHome;
    QString error;
    if (!LibraryFixture::write(largeHome.dataFolder(), library, &error)) {
        std::fprintf(stderr, "could not write the library: %s\n", qPrintable(error));
        return 1;
    }
    QList<double> emptyShown, emptyItems, fullShown, fullItems;
    for (int round = 0; round < rounds; ++round) {
        for (const bool large : {false, true}) {
            AppDriver app(large ? largeHome : emptyHome);
            const Start start = timeStart(app);
            if (start.itemsMs < 0) {
                std::fprintf(stderr, "quilm did not come up (%s library)\n%s\n", large ? "large" : "empty", app.output().right(3000).constData());
                return 1;
            }
            (large ? fullShown : emptyShown) << start.shownMs;
            (large ? fullItems : emptyItems) << start.itemsMs;
        }
    }
    const auto list = [](const QList<double> &values) {
        QStringList shown;
        for (double value : values)
            shown << QString::number(value, 'f', 0);
        return shown.join(QLatin1Char(' ')).toStdString();
    };
    std::printf("each start (ms), window shown: empty %s; large %s\n", list(emptyShown).c_str(), list(fullShown).c_str());
    const double shownRatio = median(fullShown) / median(emptyShown);
    const double itemsRatio = median(fullItems) / median(emptyItems);
    std::printf("start of quilm to its window, median of %d starts each (ms)\n", rounds);
    std::printf("%-28s %12s %14s %8s\n", "", "empty", QStringLiteral("%1 records").arg(count).toUtf8().constData(), "ratio");
    BenchOptions::Targets targets;
    std::printf("%-28s %12.0f %14.0f %8.2f   target %.1f: %s\n", "window shown", median(emptyShown), median(fullShown), shownRatio,
                targetRatio, targets.check(shownRatio <= targetRatio));
    std::printf("%-28s %12.0f %14.0f %8.2f   target %.1f: %s\n", "window's items reported", median(emptyItems), median(fullItems),
                itemsRatio, targetRatio, targets.check(itemsRatio <= targetRatio));
    return targets.exitCode();
}
