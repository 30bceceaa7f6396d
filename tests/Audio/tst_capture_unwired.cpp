/*
 * Checks that raw bytes turn into float sample buffers, and that a wrapper shows the same state as
 * its handler while a capture starts, stops and fails to start. The permission hooks are static on
 * the handler class, so they are set once before the first test and cleared after the last. Sound
 * is pushed by hand into a fake server's monitor stream.
 */
#include "AudioBufferProcessor.h"
#include "FakeAudioServer.h"
#include "SystemAudioHandler.h"
#include "SystemAudioWrapper.h"

#include <QStandardPaths>
#include <QtTest>
#include <cstring>

// The capture pieces nothing in the application reaches: the raw-memory converter and the wrapper
// around a system-audio handler, on scripted devices.
class TstCaptureUnwired : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Both futures are already finished when returned, so permission never holds up a start.
        SystemAudioHandler::setDefaultPermissionHooks({
            [] { return QtFuture::makeReadyFuture(PermissionState::Granted); },
            [] { return QtFuture::makeReadyFuture(true); },
            [] {},
        });
    }
    void cleanupTestCase() { SystemAudioHandler::setDefaultPermissionHooks({}); }

    void convertsWholeFloats_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QVector<float>>("samples");
        const float values[2] = {0.5f, -0.25f};
        const QByteArray eight(reinterpret_cast<const char *>(values), sizeof(values));
        // 10 bytes hold 10 / 4 = 2 whole floats; the 2 bytes left over must not become a third
        // sample.
        QTest::newRow("10 bytes: two samples, the tail dropped") << eight + QByteArray("\x01\x02", 2) << QVector<float>{0.5f, -0.25f};
        QTest::newRow("8 bytes") << eight << QVector<float>{0.5f, -0.25f};
        QTest::newRow("3 bytes: no sample") << QByteArray("\x01\x02\x03", 3) << QVector<float>{};
        // Empty but not null: a buffer without samples is expected here, while the null array in
        // convertsNothingWithoutData gives no buffer at all.
        QTest::newRow("empty data") << QByteArray("") << QVector<float>{};
    }

    void convertsWholeFloats()
    {
        QFETCH(QByteArray, data);
        QFETCH(QVector<float>, samples);
        const std::optional<AudioBuffer> buffer = AudioBufferProcessor::convertToQuilmBuffer(data, AudioSource::Speaker);
        // Leaves the test on failure, so the lines below never dereference an empty optional.
        QVERIFY(buffer.has_value());
        QCOMPARE(buffer->data, samples);
        QCOMPARE(buffer->source, AudioSource::Speaker);
        QVERIFY(buffer->timestamp.isValid());
    }

    void convertsNothingWithoutData()
    {
        QVERIFY(!AudioBufferProcessor::convertToQuilmBuffer(QByteArray(), AudioSource::Microphone).has_value());
    }

    void wrapperMirrorsItsHandlerAndPassesCallbacksOn()
    {
        FakeAudioServer server;
        server.start();
        server.addSink(QStringLiteral("speakers"));
        SystemAudioWrapper wrapper(&server);
        SystemAudioHandler *handler = wrapper.actualHandler();
        QVERIFY(handler);

        // Every change the handler publishes is already on the wrapper when it is announced.
        int mismatches = 0;
        // Counts instead of comparing with QCOMPARE, which on failure would return from the lambda
        // only and let the test run on.
        const auto check = [&] {
            mismatches += wrapper.isCapturing() != handler->isCapturing() || wrapper.selectedContent() != handler->selectedContent()
                || wrapper.permissionStatus() != handler->permissionStatusText();
        };
        // Qt calls directly connected slots in connection order, so check runs after those the
        // wrapper connected while it was constructed.
        connect(handler, &SystemAudioHandler::isCapturingChanged, this, check);
        connect(handler, &SystemAudioHandler::selectedContentChanged, this, check);
        connect(handler, &SystemAudioHandler::permissionStatusChanged, this, check);
        QSignalSpy capturingChanges(&wrapper, &SystemAudioWrapper::isCapturingChanged);

        QList<AudioBuffer> blocks;
        wrapper.setOnAudioBuffer([&](const AudioBuffer &b) { blocks << b; });
        wrapper.requestPermissionAndStart();
        QTRY_VERIFY(wrapper.isCapturing());
        QCOMPARE(wrapper.selectedContent(), QStringLiteral("Screen Audio"));
        QCOMPARE(wrapper.permissionStatus(), QStringLiteral("granted"));
        // One signal for the whole start: the state went from false to true without flickering.
        QCOMPARE(capturingChanges.count(), 1);

        const QList<FakeRecordStream *> streams = server.streamsOn(QStringLiteral("speakers.monitor"));
        QCOMPARE(streams.size(), 1);
        // 960 samples in pieces of 480 make two blocks. The count is compared without waiting, so
        // the callback must run inside feed().
        streams.first()->feed(QVector<float>(960, 0.125f), 480);
        QCOMPARE(blocks.size(), 2);
        QCOMPARE(blocks.first().source, AudioSource::Speaker);
        QCOMPARE(blocks.first().data, QVector<float>(480, 0.125f));

        wrapper.stopCapture();
        QVERIFY(!wrapper.isCapturing());
        QCOMPARE(wrapper.selectedContent(), QStringLiteral("Not selected"));
        QCOMPARE(mismatches, 0);

        // The error callback reaches the handler too.
        QStringList errors;
        wrapper.setOnPermissionError([&](const QString &message) { errors << message; });
        // Without its only sink the server has nothing left to capture, so the second start must
        // end in the error callback.
        server.removeDevice(QStringLiteral("speakers"));
        wrapper.requestPermissionAndStart();
        QTRY_COMPARE(errors, QStringList{QStringLiteral("No displays available for screen recording")});
        QVERIFY(!wrapper.isCapturing());
        // The count was never reset, so it also covers the failed start.
        QCOMPARE(mismatches, 0);
    }
};

QTEST_MAIN(TstCaptureUnwired)
#include "tst_capture_unwired.moc"
