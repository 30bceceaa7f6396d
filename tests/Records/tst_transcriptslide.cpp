#include "FileStorageManager.h"
#include "QuickFind.h"
#include "QuickWindow.h"
#include "RecordDetailViewModel.h"
#include "RecordsRepository.h"

#include <QAnimationDriver>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

/**
 * The clock of every animation while it is installed: it stands still until the test steps it, so
 * an animation's course is measured in its own time, whatever the load of the machine.
 */
class SteppedClock : public QAnimationDriver
{
public:
    void step(qint64 ms)
    {
        m_elapsed += ms;
        advance();
    }
    qint64 elapsed() const override { return m_elapsed; }

protected:
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};

double easeInOutQuad(double t)
{
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

} // namespace

// The transcript of a recording's page offscreen: its expand and collapse slide the lines' box open
// and shut over 0.2 s, slow at both ends (ease in and out), measured frame by frame on a stepped
// animation clock.
class TstTranscriptSlide : public QObject
{
    Q_OBJECT

    static constexpr int stepMs = 10;

    QTemporaryDir m_dir;
    std::unique_ptr<FileStorageManager> m_storage;
    std::unique_ptr<RecordsRepository> m_store;
    std::unique_ptr<RecordDetailViewModel> m_viewModel;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;
    // every animation of the window, from its first frame on
    SteppedClock m_clock;

    QQuickItem *find(const QString &name) const { return QuickFind::visibleDescendant(m_window->contentItem(), name); }

    /** Waits until an animation just begun runs on @p clock (its start is queued). */
    static void started(SteppedClock &clock)
    {
        QVERIFY(QTest::qWaitFor([&] { return clock.isRunning(); }, 5000));
        QCoreApplication::processEvents();
    }

    /** The box's height once the layout has taken the value its animation gave it. */
    static double laidOutHeight(QQuickItem *box)
    {
        const QQmlProperty preferred(box, QStringLiteral("Layout.preferredHeight"), qmlContext(box));
        (void)QTest::qWaitFor([&] { return std::abs(box->height() - preferred.read().toDouble()) < 0.01; }, 2000);
        return box->height();
    }

    /**
     * The box's heights, one per step of the clock, from its height at @p from until it reaches
     * @p to (or 60 steps, 0.6 s, have passed).
     */
    static QList<double> slide(QQuickItem *box, SteppedClock &clock, double from, double to)
    {
        QList<double> heights{from};
        for (int step = 0; step < 60 && std::abs(heights.last() - to) > 0.01; ++step) {
            clock.step(stepMs);
            heights << laidOutHeight(box);
        }
        return heights;
    }

    /** Where @p heights part from a 0.2 s ease-in-out course, or an empty text when they follow it. */
    static QString offCourse(const QList<double> &heights, double from, double to)
    {
        QStringList shown;
        for (double h : heights)
            shown << QString::number(h, 'f', 1);
        const QString series = QStringLiteral(" (heights every %1 ms: %2)").arg(stepMs).arg(shown.join(QLatin1Char(' ')));
        const qsizetype steps = heights.size() - 1;
        if (std::abs(heights.last() - to) > 0.01)
            return QStringLiteral("did not reach %1").arg(to) + series;
        if (steps * stepMs < 190 || steps * stepMs > 220)
            return QStringLiteral("took %1 ms").arg(steps * stepMs) + series;
        for (qsizetype i = 1; i < steps; ++i) {
            const double progress = (heights.at(i) - from) / (to - from);
            const double expected = easeInOutQuad(std::min(1.0, double(i * stepMs) / 200.0));
            if (std::abs(progress - expected) > 0.06)
                return QStringLiteral("at %1 ms %2 of the way, not %3").arg(i * stepMs).arg(progress, 0, 'f', 2).arg(expected, 0, 'f', 2)
                    + series;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The window's frames come from this thread: no render thread with an animation clock of its own.
        qputenv("QSG_RENDER_LOOP", "basic");
        QVERIFY(m_dir.isValid());
        m_storage = std::make_unique<FileStorageManager>(m_dir.path());
        m_store = std::make_unique<RecordsRepository>(m_storage.get());
        VoiceRecord record{.id = QStringLiteral("rec_1700000001_00000001"),
                           .title = QStringLiteral("Budget review"),
                           .createdAt = QDateTime(QDate(2026, 3, 2), QTime(10, 0)),
                           .durationMs = 600'000};
        for (int i = 0; i < 9; ++i) {
            TranscriptionBubble line;
            line.source = i % 2 ? QStringLiteral("speaker") : QStringLiteral("microphone");
            line.text = QStringLiteral("Line %1 of the budget talk, about the numbers for the coming quarter.").arg(i);
            line.startMs = 10'000 * i;
            record.transcriptionBubbles << line;
        }
        QVERIFY(!m_storage->createRecordingDirectory(record.id).isEmpty());
        QString error;
        QVERIFY2(m_store->saveRecord(record, &error), qPrintable(error));
        m_viewModel = std::make_unique<RecordDetailViewModel>(record, m_store.get());

        m_clock.install();
        m_engine = QuickWindow::newEngine(this);
        QuickWindow::open(m_window, m_engine, R"(
            import QtQuick
            import QtQuick.Controls
            import Quilm.Records
            ApplicationWindow {
                id: window
                required property RecordDetailViewModel viewModel
                width: 640; height: 900; visible: true
                RecordTranscriptSection { x: 10; y: 10; width: 600; viewModel: window.viewModel }
            })", QUrl(QStringLiteral("qrc:/tst_transcriptslide.qml")),
                          {{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel.get())}});
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_viewModel.reset();
    }

    void expandAndCollapseSlide_data()
    {
        // what opens the transcript: the header's toggle, or the "more" button under the lines
        QTest::addColumn<QString>("opener");
        QTest::newRow("toggle") << QStringLiteral("expandToggle");
        QTest::newRow("more button") << QStringLiteral("moreItems");
    }

    void expandAndCollapseSlide()
    {
        QFETCH(QString, opener);
        QTRY_VERIFY(find(QStringLiteral("transcriptLine_3")) && !find(QStringLiteral("transcriptLine_4")));
        // the box that clips the lines: around their column
        QQuickItem *column = find(QStringLiteral("transcriptLine_0"))->parentItem();
        QQuickItem *box = column ? column->parentItem() : nullptr;
        QQuickItem *toggle = find(QStringLiteral("expandToggle"));
        QQuickItem *open = find(opener);
        QVERIFY(box && box->clip() && toggle && open);
        const double collapsed = laidOutHeight(box);
        QVERIFY(collapsed > 0);

        // Expand: the five hidden lines are laid out at once, and the box opens over them.
        QVERIFY(QMetaObject::invokeMethod(open, "clicked"));
        QVERIFY(QTest::qWaitFor([&] { return box->implicitHeight() > collapsed + 1; }, 5000));
        const double expanded = box->implicitHeight();
        started(m_clock);
        QVERIFY2(std::abs(box->height() - collapsed) < 0.01, "the box took its new height at once");
        QList<double> heights = slide(box, m_clock, collapsed, expanded);
        QString off = offCourse(heights, collapsed, expanded);
        QVERIFY2(off.isEmpty(), qPrintable(QStringLiteral("expanding ") + off));
        QTRY_VERIFY(find(QStringLiteral("transcriptLine_8")));

        // Collapse (the toggle alone does): the box shuts over the lines past the fourth, which go
        // once it has.
        QVERIFY(QMetaObject::invokeMethod(toggle, "clicked"));
        QVERIFY(std::abs(box->implicitHeight() - collapsed) < 0.01);
        started(m_clock);
        QVERIFY(find(QStringLiteral("transcriptLine_8")));
        heights = slide(box, m_clock, expanded, collapsed);
        off = offCourse(heights, expanded, collapsed);
        QVERIFY2(off.isEmpty(), qPrintable(QStringLiteral("collapsing ") + off));
        QTRY_VERIFY(!find(QStringLiteral("transcriptLine_4")));
        QCOMPARE(laidOutHeight(box), collapsed);
    }
};

QTEST_MAIN(TstTranscriptSlide)
#include "tst_transcriptslide.moc"
