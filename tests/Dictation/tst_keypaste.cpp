/*
 * Runs one push-to-talk dictation from key press to pasted text, first with a scripted recognizer
 * and then with a generated whisper.cpp model. initTestCase() starts the audio server and writes
 * the spoken WAV once; holdSpeakRelease() then wires the parts around a QuickDictationManager for
 * each row. The stimuli come from other processes, xdotool for the key and paplay for the speech,
 * and the result is read from a Qt Quick text field and the history. Because of that the order is
 * strict: model ready, field focused, key watch running, key down, speech, key up.
 */
#include "AccessibilityHelper.h"
#include "ActivityCoordinator.h"
#include "AudioServer.h"
#include "DictationBubbleWindow.h"
#include "DictationRepository.h"
#include "EnhancedHybridCapture.h"
#include "FakeRecognizer.h"
#include "GlobalHotkeyManager.h"
#include "QuickDictationManager.h"
#include "SettingsManager.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "WhisperRecognizer.h"
#include "XInputKeyWatcher.h"
#include "XTestPasteSender.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The whole road as a user walks it in the session's X server: a text field of another window has
// the focus, Right Ctrl goes down, speech reaches the virtual microphone, the key comes up, and the
// text arrives in the field through the clipboard and Ctrl+V.
class TestKeyPaste : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech;
    // Both the sentence spoken into the WAV and the scripted recognizer's answer, so the scripted
    // row can compare the text exactly.
    const QString m_words = QStringLiteral("Please send the report by Friday.");

    static int xdotool(const QStringList &arguments) { return TestSupport::run(QStringLiteral("xdotool"), arguments); }

private Q_SLOTS:
    // When a check fails here, Qt Test runs none of the test functions, so the rows can rely on
    // audio, the X server, xdotool and the speech file.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AudioServer::shared().start();
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady(), 10000);
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "the key-paste road needs the session's X server");
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(TestSupport::speakToWav(m_words, m_speech, 16000));
    }

    // Also runs after a row that a failed check ended early, so the shared pointer does not stay
    // aimed at that row's local settings.
    void cleanup() { SettingsManager::setShared(nullptr); }

    void holdSpeakRelease_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::newRow("scripted recognizer") << true;
        QTest::newRow("whisper.cpp, tiny model") << false;
    }

    void holdSpeakRelease()
    {
        QFETCH(bool, scripted);
        // A new folder for each row keeps the settings at their defaults and lets the history
        // count start from zero.
        QTemporaryDir home;
        SettingsManager settings(home.filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(&settings);

        auto fake = std::make_shared<FakeRecognizer>();
        // Atomic, so that the count holds even if recognition runs on another thread than the
        // test.
        std::atomic<int> recognitions = 0;
        fake->onDetect = [](const QVector<float> &) {
            return RecognizerOutcome<LanguageDetection>(LanguageDetection {QStringLiteral("en"), {{QStringLiteral("en"), -0.01f}}});
        };
        fake->onTranscribe = [&](const QVector<float> &samples, const DecodingOptions &) {
            ++recognitions;
            // Like a real recognizer, it hears nothing in silence.
            float peak = 0.0f;
            // Finds the largest absolute sample: 0.01 and -0.2 give 0.2, above 0.05, so the words
            // are returned; noise that stays at 0.01 gives an empty list.
            for (float v : samples)
                peak = std::max(peak, std::abs(v));
            return RecognizerOutcome<QList<RecognitionResult>>(peak > 0.05f ? FakeRecognizer::answer(m_words, QStringLiteral("en"))
                                                                            : QList<RecognitionResult>());
        };
        TranscriberPool pool([&](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            if (scripted)
                return std::shared_ptr<SpeechRecognizer>(fake);
            // A generated model that writes " ka" at every step: a text always comes out of it.
            auto created = WhisperRecognizer::create(QStringLiteral(QUILM_TINY_WHISPER_KA), 2);
            // The error has to be passed on first, since std::get on the recognizer below would
            // throw if creation had failed.
            if (auto *failure = std::get_if<RecognizerError>(&created))
                return *failure;
            return std::shared_ptr<SpeechRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
        });
        pool.loadSelectedModel();
        QTRY_VERIFY_WITH_TIMEOUT(pool.isRecognizerReady(), 60000);

        // The real parts: key watch, capture, bubble window, clipboard and XTest, history file.
        auto *keyWatcher = new XInputKeyWatcher;
        // Connected before monitoring starts, so the signal cannot slip by before the spy listens.
        QSignalSpy watching(keyWatcher, &GlobalKeyWatcher::watching);
        GlobalHotkeyManager hotkeys(keyWatcher, [] { return DesktopSession::decide(DesktopSession::currentFacts()); }, &settings);
        ActivityCoordinator activity;
        DictationBubbleWindow bubble;
        AccessibilityHelper paste(std::make_unique<XTestPasteSender>());
        DictationRepository repository(home.path());
        // The services point at locals declared before the manager. Locals are destroyed in
        // reverse order, so the manager goes first and never holds a pointer to a dead part.
        QuickDictationManager::Services services;
        services.hotkeys = &hotkeys;
        services.activity = &activity;
        services.pool = &pool;
        services.makeCapture = [] { return new EnhancedHybridCapture; };
        services.bubble = &bubble;
        services.paste = &paste;
        services.repository = &repository;
        QuickDictationManager manager(std::move(services));
        QSignalSpy finished(&manager, &QuickDictationManager::dictationFinished);
        // Keeps the last text that was not empty, so a later reset of the transcription does not
        // wipe what the checks below compare.
        QString recognised;
        connect(&manager, &QuickDictationManager::transcriptionChanged, this, [&] {
            if (!manager.transcription().isEmpty())
                recognised = manager.transcription();
        });

        // "Another application": a window with a focused text field.
        QQuickView target;
        target.setTitle(QStringLiteral("PasteTarget"));
        target.setResizeMode(QQuickView::SizeRootObjectToView);
        target.setSource(QUrl(QStringLiteral("data:text/plain,import QtQuick\nRectangle { width: 400; height: 60\n"
                                             "TextInput { objectName: \"field\"; anchors.fill: parent; focus: true } }")));
        QVERIFY(target.rootObject());
        target.show();
        target.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&target));
        auto *field = target.rootObject()->findChild<QQuickItem *>(QStringLiteral("field"));
        // Active focus needs the window to be active as well as the item's focus: true, which is
        // why the activation is awaited first.
        QVERIFY(field && field->hasActiveFocus());

        hotkeys.checkAndPromptPermission();
        QVERIFY(hotkeys.accessibilityGranted());
        QVERIFY(hotkeys.isMonitoring());
        QTRY_COMPARE_WITH_TIMEOUT(watching.count(), 1, 10000);  // the watch thread has selected its events

        // The settings are fresh, so Right Ctrl is the push-to-talk key. A keydown without a keyup
        // leaves it held while the speech plays.
        QCOMPARE(xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(manager.isClockRunning(), 10000);
        QVERIFY(bubble.window() && bubble.window()->isVisible());
        QTest::qWait(300);
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_speech});
        QVERIFY(player.waitForStarted(5000));
        // Polling the state keeps the event loop turning, which a blocking waitForFinished() would
        // stop for the length of the speech.
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 20000);
        // Leaves time for the last of the sound to pass through the audio server before the key
        // comes up.
        QTest::qWait(500);
        // The bubble never took the focus from the field.
        QCOMPARE(QGuiApplication::focusWindow(), &target);
        QCOMPARE(xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")}), 0);

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, scripted ? 20000 : 120000);
        const bool pasted = finished.first().first().toBool();
        QCOMPARE(manager.state(), QuickDictationManager::DictationState::Idle);
        QCOMPARE(activity.current(), ActivityCoordinator::Activity::none);
        QVERIFY(!bubble.window());
        if (scripted) {
            QVERIFY(recognitions > 0);
            QCOMPARE(recognised, m_words);
        } else {
            // The model yields "ka" at every step, so only the start of the text is compared and
            // not the number of repeats.
            QVERIFY2(recognised.startsWith(QLatin1String("ka ka")), qPrintable(recognised));
        }
        QVERIFY(pasted);
        // The paste reaches the field as key events from the X server, perhaps after
        // dictationFinished, so the check retries. The text carries one trailing space, as does
        // the history entry.
        QTRY_COMPARE(field->property("text").toString(), recognised + QLatin1Char(' '));
        QCOMPARE(repository.dictationCount(), 1);
        QCOMPARE(repository.dictations().first().text, recognised + QLatin1Char(' '));
        // A second repository opened on the same folder finds the entry only if it was written to
        // disk.
        QCOMPARE(DictationRepository(home.path()).dictationCount(), 1);
    }
};

QTEST_MAIN(TestKeyPaste)
#include "tst_keypaste.moc"
