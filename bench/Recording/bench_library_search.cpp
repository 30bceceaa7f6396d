// What one keystroke in the recordings search costs on the GUI thread with a large library: the
// recordings list model over a real record store holding a generated library (LibraryFixture),
// each keystroke the model's refresh plus the rows a window shows (title hit, found passage,
// facts). Phrases taken from the library are typed a character at a time, and phrases found
// nowhere (every record compared to the end), each keystroke timed three times and its fastest
// time kept; printed: the slowest and the median keystroke,
// against the target of 50 ms at 10,000 records. Also printed: loading the store (its share of
// the start) and the list's first build.
//
// Exits 2 when the target is missed.
//
// Usage: build/bench/bench_library_search [--records 10000] [--seed 1]
#include "LibraryFixture.h"
#include "BenchOptions.h"
#include "LibraryOptions.h"
#include "RecordingsListModel.h"
#include "RecordsRepository.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double targetMs = 50.0;
constexpr int visibleRows = 12;
constexpr int repeats = 3;

double ms(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const LibraryOptions::Values options = LibraryOptions::read(
        application, QStringLiteral("Recordings search: time per keystroke over a generated library."), QStringLiteral("Records in the library."));
    const int count = options.records;
    const quint32 seed = options.seed;
    QStandardPaths::setTestModeEnabled(true);

    QTemporaryDir folder;
    const QList<VoiceRecord> library = LibraryFixture::generate(count, seed);
    QString error;
    if (!folder.isValid() || !LibraryFixture::write(folder.path(), library, &error)) {
        std::fprintf(stderr, "could not write the library: %s\n", qPrintable(error));
        return 1;
    }

    FileStorageManager storage(folder.path());
    QElapsedTimer timer;
    timer.start();
    RecordsRepository repository(&storage);
    const double loadMs = ms(timer);
    if (repository.recordCount() != count) {
        std::fprintf(stderr, "the store loaded %d of %d records\n", repository.recordCount(), count);
        return 1;
    }
    timer.restart();
    RecordingsListModel model(&repository);
    const double firstBuildMs = ms(timer);

    // Typed phrases: three taken from random records' bubbles, two found nowhere.
    QRandomGenerator random(seed ^ 0x5eedu);
    QStringList phrases;
    for (int i = 0; i < 3; ++i) {
        const VoiceRecord &record = library.at(random.bounded(library.size()));
        const QString text = record.transcriptionBubbles.at(random.bounded(record.transcriptionBubbles.size())).text;
        phrases << text.left(18);
    }
    phrases << QStringLiteral("quarterly zebra") << QStringLiteral("пятничный жираф");

    // Each keystroke is timed three times (from the text before it) and its fastest time kept: on
    // a shared machine one slow time says more about the neighbours than about the search.
    QList<double> keystrokes;
    int lastShown = 0;
    for (const QString &phrase : std::as_const(phrases)) {
        for (qsizetype typed = 1; typed <= phrase.size(); ++typed) {
            double fastest = 1e9;
            for (int repeat = 0; repeat < repeats; ++repeat) {
                model.setSearchText(phrase.left(typed - 1));
                timer.restart();
                model.setSearchText(phrase.left(typed));
                for (int row = 0; row < std::min(visibleRows, model.rowCount()); ++row)
                    for (int role : {RecordingsListModel::TitleLineRole, RecordingsListModel::DetailLineRole, RecordingsListModel::FactsRole})
                        (void)model.data(model.index(row), role);
                fastest = std::min(fastest, ms(timer));
            }
            keystrokes << fastest;
            lastShown = model.rowCount();
        }
        model.setSearchText(QString());
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    const double slowest = keystrokes.last();
    const double median = keystrokes.at(keystrokes.size() / 2);

    std::printf("library: %d records (seed %u), %lld keystrokes over %lld phrases\n", count, seed, qlonglong(keystrokes.size()),
                qlonglong(phrases.size()));
    std::printf("%-34s %10.1f ms\n", "store load (at start)", loadMs);
    std::printf("%-34s %10.1f ms\n", "list model, first build", firstBuildMs);
    std::printf("%-34s %10.1f ms\n", "keystroke, median", median);
    BenchOptions::Targets targets;
    std::printf("%-34s %10.1f ms   target %.0f ms at 10,000 records: %s\n", "keystroke, slowest", slowest, targetMs,
                targets.check(slowest <= targetMs));
    std::printf("(last phrase found in %d records)\n", lastShown);
    return targets.exitCode();
}
