/*
 * Checks that headphone detection follows the server's default output, and that the coordinator
 * turns echo cancellation off for headphones and on again for the usual output. Setup remembers
 * the default sink and loads two virtual ones; each data row makes one of them the default, waits
 * until detection agrees, and only then tells the coordinator. The sinks exist on the real server,
 * so the end of the run has to restore the default and unload them.
 */
#include "AudioPipelineCoordinator.h"
#include "AudioServer.h"
#include "EchoCanceller.h"
#include "TestSupport.h"

#include <QStandardPaths>
#include <QTest>

#include <algorithm>

// The headphone test against the session's real audio server: a sink that calls itself
// headphones, or that the server says is worn on the head, becomes the default output, then the
// usual speaker comes back.
class TestPipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!TestSupport::hasProgram(QStringLiteral("pactl")) || TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("info")}) != 0)
            QUILM_SKIP_OUTSIDE_SESSION("no audio server (run inside scripts/session)");
        QByteArray out;
        QCOMPARE(TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, &out), 0);
        m_previousSink = QString::fromUtf8(out).trimmed();
        // The first sink is recognisable by its description alone. The second has a neutral
        // description and only its form factor gives it away; the inner quotes keep its two
        // properties together as one module argument.
        const QList<std::pair<QString, QString>> sinks = {
            {QStringLiteral("quilm_dsp_phones"), QStringLiteral("sink_properties=device.description=USB-Headphones")},
            {QStringLiteral("quilm_dsp_worn"), QStringLiteral("sink_properties='device.description=USB-Audio device.form_factor=headset'")},
        };
        for (const auto &[name, properties] : sinks) {
            QCOMPARE(TestSupport::run(QStringLiteral("pactl"),
                                      {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name, properties},
                                      &out),
                     0);
            // load-module prints the index of the new module, which unload-module needs later.
            m_modules << QString::fromUtf8(out).trimmed();
        }
        AudioServer::shared().start();
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady(), 10000);
        // PipeWire makes a module's sink a moment after the module has loaded: both must be there
        // before either becomes the default.
        const auto known = [](const QString &name) {
            const QList<AudioServerDevice> sinks = AudioServer::shared().sinks();
            return std::any_of(sinks.cbegin(), sinks.cend(), [&name](const AudioServerDevice &sink) { return sink.name == name; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(known(QStringLiteral("quilm_dsp_phones")) && known(QStringLiteral("quilm_dsp_worn")), 10000);
    }

    // Restores the default before removing the sinks. If setup was skipped, both members are empty
    // and nothing is run.
    void cleanupTestCase()
    {
        if (!m_previousSink.isEmpty())
            TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), m_previousSink});
        for (const QString &module : std::as_const(m_modules))
            TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    }

    void headphonesFollowTheDefaultOutput_data()
    {
        QTest::addColumn<QString>("sink");
        QTest::newRow("named headphones") << QStringLiteral("quilm_dsp_phones");
        QTest::newRow("headset form factor") << QStringLiteral("quilm_dsp_worn");
    }

    void headphonesFollowTheDefaultOutput()
    {
        QFETCH(QString, sink);
        // The usual output must not count as headphones, or the switch below would prove nothing.
        // The second row also relies on the first having switched back.
        QVERIFY(!EchoCanceller::detectHeadphones());
        AudioPipelineCoordinator coordinator;
        coordinator.onProcessedAudio = [](const AudioBuffer &) {};

        QCOMPARE(TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sink}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(EchoCanceller::detectHeadphones(), 10000);
        // Called only after detection has changed, because the server applies a new default with
        // some delay.
        coordinator.handleDeviceChange();
        QVERIFY(!coordinator.echoCancellationActive());

        // The way back matters as much: cancellation has to resume in the same coordinator, not
        // just start enabled in a new one.
        QCOMPARE(TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), m_previousSink}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!EchoCanceller::detectHeadphones(), 10000);
        coordinator.handleDeviceChange();
        QVERIFY(coordinator.echoCancellationActive());
    }

private:
    QString m_previousSink;
    QStringList m_modules;
};

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
