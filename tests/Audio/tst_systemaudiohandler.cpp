/*
 * Plays permission answers and audio server states to a real handler that talks to a fake server.
 * One table holds the scenarios and a single test body runs them: it sets up the server, replaces
 * the handler's permission hooks with counting lambdas, starts one or more times and then compares
 * what was reported, asked and captured. The hooks return futures that are already finished, so
 * the time a row takes comes from the handler's own retries and the server's delayed start.
 */
#include "FakeAudioServer.h"
#include "SystemAudioHandler.h"

#include <QStandardPaths>
#include <QtTest>

// What the system-audio handler does with each answer of the permission probe and each state of the
// audio server: which texts it reports, what it asks, whether it ends up capturing.
class TstSystemAudioHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Keeps the user's real settings and data out of the run.
        QStandardPaths::setTestModeEnabled(true);
        // The construction-time probe; each row scripts its own afterwards.
        SystemAudioHandler::setDefaultPermissionHooks({
            [] { return QtFuture::makeReadyFuture(PermissionState::Unknown); },
            [] { return QtFuture::makeReadyFuture(false); },
            [] {},
        });
    }
    // The default hooks belong to the class and not to one handler, so they are put back once the
    // tests are done.
    void cleanupTestCase() { SystemAudioHandler::setDefaultPermissionHooks({}); }

    void decides_data()
    {
        using P = PermissionState;
        QTest::addColumn<QList<P>>("answers");       // the probe's answers, in order
        QTest::addColumn<bool>("requestGranted");    // what a permission request yields
        QTest::addColumn<QString>("server");         // "ready", "connects late", "absent", "no output"
        QTest::addColumn<bool>("mayAsk");
        QTest::addColumn<int>("starts");             // starts made one after the other
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("capturing");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("settingsOpened");

        const QString required = QStringLiteral("Screen recording permission required");
        const QString denied = QStringLiteral("Screen recording permission denied.");
        const QString timedOut = QStringLiteral("The check of the system audio capture timed out. Check the sound settings and try again.");
        const QString notConnected = QStringLiteral("The audio server is not connected");
        const QString unavailable = QStringLiteral("System audio is not available");
        // Five is the limit the rows probe: four such answers followed by a grant still lead to
        // capture, while the fifth ends the start with the time-out text.
        const QList<P> fiveRequesting(5, P::Requesting);

        QTest::newRow("unknown, request granted") << QList<P>{P::Unknown} << true << "ready" << true << 1 << QStringList{}
                                                  << "granted" << true << 1 << 0;
        QTest::newRow("unknown, request declined") << QList<P>{P::Unknown} << false << "ready" << true << 1 << QStringList{required}
                                                   << "denied" << false << 1 << 0;
        // A denied answer makes no new request. Each start reports the text and opens the settings
        // again, hence two errors, two openings and no requests.
        QTest::newRow("denied, every start") << QList<P>{P::Denied, P::Denied} << false << "ready" << true << 2
                                             << QStringList{denied, denied} << "denied" << false << 0 << 2;
        QTest::newRow("requesting four times, then granted")
            << QList<P>{P::Requesting, P::Requesting, P::Requesting, P::Requesting, P::Granted} << false << "ready" << true << 1
            << QStringList{} << "granted" << true << 0 << 0;
        QTest::newRow("requesting five times") << fiveRequesting << false << "ready" << true << 1 << QStringList{timedOut}
                                               << "requesting" << false << 0 << 0;
        // After a time-out the count starts again: one more "requesting" is waited out, not fatal.
        QTest::newRow("requesting after a time-out") << fiveRequesting + QList<P>{P::Requesting, P::Granted} << false << "ready"
                                                     << true << 2 << QStringList{timedOut} << "granted" << true << 0 << 0;
        // The server comes up 100 ms after the hooks are set, so the first try finds it missing
        // and a later one has to succeed without any error text.
        QTest::newRow("granted, server connects within the retry") << QList<P>{P::Granted} << false << "connects late" << true << 1
                                                                    << QStringList{} << "granted" << true << 0 << 0;
        // The grant is recorded even though capture fails, so the status reads "granted" while
        // nothing is captured.
        QTest::newRow("granted, server never connects")
            << QList<P>{P::Granted} << false << "absent" << true << 1
            << QStringList{QStringLiteral("Failed to access screen content: the audio server is not connected")} << "granted" << false
            << 0 << 0;
        QTest::newRow("unknown, server not connected: nothing asked") << QList<P>{P::Unknown} << true << "absent" << true << 1
                                                                      << QStringList{notConnected} << "unknown" << false << 0 << 0;
        // The missing server is reported in place of the denial: the status stays "unknown" and
        // the settings stay closed.
        QTest::newRow("denied, server not connected: no settings") << QList<P>{P::Denied} << true << "absent" << true << 1
                                                                   << QStringList{notConnected} << "unknown" << false << 0 << 0;
        // The server runs but has no sink, so there is no monitor to record from. Permission is
        // not in question and stays "granted".
        QTest::newRow("granted, no output monitor") << QList<P>{P::Granted} << true << "no output" << true << 1
                                                    << QStringList{QStringLiteral("No displays available for screen recording")}
                                                    << "granted" << false << 0 << 0;
        // With asking forbidden the answer "unknown" ends the start with the general text,
        // although a request would have been granted.
        QTest::newRow("reopening, unknown: nothing asked") << QList<P>{P::Unknown} << true << "ready" << false << 1
                                                           << QStringList{unavailable} << "unknown" << false << 0 << 0;
        // Differs from the row above in the status: the denial is recorded, but the user is
        // neither told to change it nor sent to the settings.
        QTest::newRow("reopening, denied: no settings") << QList<P>{P::Denied} << true << "ready" << false << 1
                                                        << QStringList{unavailable} << "denied" << false << 0 << 0;
        QTest::newRow("reopening, granted") << QList<P>{P::Granted} << false << "ready" << false << 1 << QStringList{} << "granted"
                                            << true << 0 << 0;
    }

    void decides()
    {
        QFETCH(QList<PermissionState>, answers);
        QFETCH(bool, requestGranted);
        QFETCH(QString, server);
        QFETCH(bool, mayAsk);
        QFETCH(int, starts);
        QFETCH(QStringList, errors);
        QFETCH(QString, status);
        QFETCH(bool, capturing);
        QFETCH(int, requests);
        QFETCH(int, settingsOpened);

        FakeAudioServer audio;
        // "ready" and "no output" are up before the handler exists; the late server is started by
        // the timer below, and "absent" stays down.
        if (server != QLatin1String("absent") && server != QLatin1String("connects late"))
            audio.start();
        if (server != QLatin1String("no output"))
            audio.addSink(QStringLiteral("speakers"));
        // The handler holds on to the server it is given, so the server is declared first and
        // destroyed last.
        SystemAudioHandler handler(&audio);
        // Lets that probe finish on the default hooks. If it ran after the hooks are replaced, it
        // would use up the row's first answer and raise the count.
        QTest::qWait(20); // the construction-time probe

        int probes = 0, requested = 0, opened = 0, done = 0;
        QStringList reported;
        handler.checkScreenRecordingStatus = [&] {
            // A probe beyond the script gets "unknown" and is still counted, so asking too often
            // shows in the comparison of probes with the number of answers.
            const PermissionState answer = probes < answers.size() ? answers.at(probes) : PermissionState::Unknown;
            ++probes;
            return QtFuture::makeReadyFuture(answer);
        };
        handler.requestScreenRecordingAccess = [&] {
            ++requested;
            return QtFuture::makeReadyFuture(requestGranted);
        };
        handler.openScreenRecordingSettings = [&] { ++opened; };
        handler.onPermissionError = [&](const QString &message) { reported << message; };
        // The server is the timer's context object, so the call is dropped if the server is gone
        // before the 100 ms are over. It fires while the wait below runs the event loop.
        if (server == QLatin1String("connects late"))
            QTimer::singleShot(100, &audio, [&audio] { audio.start(); });

        const auto asking = mayAsk ? SystemAudioHandler::Asking::MayAskUser : SystemAudioHandler::Asking::Never;
        for (int i = 1; i <= starts; ++i) {
            // The completion callback has to run after a failed start as well as a good one; the
            // rows that expect errors wait for it too.
            handler.requestPermissionAndStart([&] { ++done; }, asking);
            // Each start must finish before the next one begins. Retries pass in real time, so the
            // limit is 10 s instead of the default 5; the wait ends as soon as the count matches.
            QTRY_COMPARE_WITH_TIMEOUT(done, i, 10000);
        }

        QCOMPARE(reported, errors);
        // Too few probes fail here as well as too many: a handler that gave up after four
        // "requesting" answers would show 4 against 5.
        QCOMPARE(probes, answers.size());
        QCOMPARE(handler.permissionStatusText(), status);
        QCOMPARE(handler.isCapturing(), capturing);
        QCOMPARE(handler.selectedContent(), capturing ? QStringLiteral("Screen Audio") : QStringLiteral("Not selected"));
        // Asks the server itself whether a stream is attached to the monitor of the sink, so a
        // handler that merely claims to capture is found out. Without a sink the list is empty.
        QCOMPARE(audio.streamsOn(QStringLiteral("speakers.monitor")).size(), capturing ? 1 : 0);
        QCOMPARE(requested, requests);
        QCOMPARE(opened, settingsOpened);
    }
};

QTEST_MAIN(TstSystemAudioHandler)
#include "tst_systemaudiohandler.moc"
