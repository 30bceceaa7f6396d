#include "AudioPipelineCoordinator.h"
#include "AudioServer.h"
#include "EchoCanceller.h"
#include "TestSupport.h"

#include <QStandardPaths>
#include <QTest>

// The headphone test against the session's real audio server: a sink that calls itself
// headphones becomes the default output, then the usual speaker comes back.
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
        QCOMPARE(TestSupport::run(QStringLiteral("pactl"),
                                  {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=quilm_dsp_phones"),
                                   QStringLiteral("sink_properties=device.description=USB-Headphones")},
                                  &out),
                 0);
        m_module = QString::fromUtf8(out).trimmed();
        AudioServer::shared().start();
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady(), 10000);
    }

    void cleanupTestCase()
    {
        if (!m_previousSink.isEmpty())
            TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), m_previousSink});
        if (!m_module.isEmpty())
            TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
    }

    void headphonesFollowTheDefaultOutput()
    {
        QVERIFY(!EchoCanceller::detectHeadphones());
        AudioPipelineCoordinator coordinator;
        coordinator.onProcessedAudio = [](const AudioBuffer &) {};

        QCOMPARE(TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("quilm_dsp_phones")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(EchoCanceller::detectHeadphones(), 10000);
        coordinator.handleDeviceChange();
        QVERIFY(!coordinator.echoCancellationActive());

        QCOMPARE(TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), m_previousSink}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!EchoCanceller::detectHeadphones(), 10000);
        coordinator.handleDeviceChange();
        QVERIFY(coordinator.echoCancellationActive());
    }

private:
    QString m_previousSink;
    QString m_module;
};

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
