// The per-session recording buffer writing real WAV files into a temporary record folder.
#include "AudioRecordingBuffer.h"
#include "SmallFilesystem.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestRecordingBuffer : public QObject
{
    Q_OBJECT

private:
    static QVector<float> block(qsizetype n, float value = 0.25f) { return QVector<float>(n, value); }
    static Transcription live(const QString &text, AudioSource source, const QDateTime &start)
    {
        return Transcription(text, source, start);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void saveRightAfterStartHasEmptyMicFileOnly()
    {
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        const QString folder = buffer.recordFolder();
        QString error;
        const auto data = buffer.finalize(&error);
        QVERIFY2(data, qPrintable(error));
        QCOMPARE(data->durationMs, 0);
        QVERIFY(data->transcriptionBubbles.isEmpty());
        QVERIFY(!data->hasSpeakerAudio);
        QCOMPARE(QFileInfo(folder + "/mic.wav").size(), 44);
        QVERIFY(!QFile::exists(folder + "/speaker.wav"));
        QVERIFY(!buffer.finalize(&error)); // nothing left to finalize
    }

    void fullDiskStopsTheWritingOnceAndKeepsWhatWasWritten()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(256 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        AudioRecordingBuffer buffer(disk.path());
        QSignalSpy failed(&buffer, &AudioRecordingBuffer::writeFailed);
        QVERIFY(buffer.startRecording(std::nullopt));
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        QVERIFY(buffer.appendSpeakerAudio(block(4800)));
        QVERIFY(disk.fill());

        // The first block that does not fit is reported, once, with its reason in words (the file's
        // last page takes part of the block before the system says anything); later ones are not
        // even tried.
        QVERIFY(!buffer.appendMicrophoneAudio(block(4800)));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("the disk is full"));
        QCOMPARE(buffer.writeError(), failed.first().first().toString());
        for (int i = 0; i < 20; ++i) {
            QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
            QVERIFY(buffer.appendSpeakerAudio(block(4800)));
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(buffer.currentMicSampleIndex(), 4800);

        // What was written before is a complete file; the sizes are patched in place.
        const QString folder = buffer.recordFolder();
        QString error;
        const auto data = buffer.finalize(&error);
        QVERIFY2(data, qPrintable(error));
        QCOMPARE(data->durationMs, 100);
        const TestSupport::WavHeader mic = TestSupport::readWavHeader(folder + "/mic.wav");
        QVERIFY(mic.canonical);
        QCOMPARE(mic.samples, 4800);
        QCOMPARE(TestSupport::readWavHeader(folder + "/speaker.wav").samples, 4800);
    }

    void resumeAfterAFullDiskWritesAgain()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(256 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        AudioRecordingBuffer buffer(disk.path());
        QSignalSpy failed(&buffer, &AudioRecordingBuffer::writeFailed);
        QVERIFY(buffer.startRecording(std::nullopt));
        QVERIFY(disk.fill());
        QVERIFY(!buffer.appendMicrophoneAudio(block(4800)));
        buffer.pauseRecording();
        QVERIFY(disk.release());
        buffer.resumeRecording();
        QVERIFY(buffer.writeError().isEmpty());
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        QCOMPARE(buffer.currentMicSampleIndex(), 4800);
        QCOMPARE(failed.size(), 1);
    }

    void audioIsWrittenOnlyWhileRecording()
    {
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(!buffer.finalize());
        QVERIFY(buffer.startRecording(std::nullopt));
        for (int i = 0; i < 48; ++i)
            QVERIFY(buffer.appendMicrophoneAudio(block(1024)));
        buffer.pauseRecording();
        QVERIFY(buffer.appendMicrophoneAudio(block(1024)));
        QVERIFY(buffer.appendSpeakerAudio(block(480)));
        QVERIFY(!QFile::exists(buffer.recordFolder() + "/speaker.wav"));
        buffer.resumeRecording();
        QVERIFY(buffer.appendSpeakerAudio(block(480, -0.5f)));
        const QString folder = buffer.recordFolder();
        const auto data = buffer.finalize();
        QVERIFY(data);
        QCOMPARE(data->durationMs, 1024); // 49152 samples at 48 kHz
        QVERIFY(data->hasSpeakerAudio);
        int rate = 0;
        QCOMPARE(TestSupport::readWav(folder + "/mic.wav", &rate).size(), 49152);
        QCOMPARE(rate, 48000);
        const QVector<float> speaker = TestSupport::readWav(folder + "/speaker.wav");
        QCOMPARE(speaker.size(), 480);
        QVERIFY(qAbs(speaker.first() + 0.5f) < 0.001f);
    }

    void durationIsTheLongerFile_data()
    {
        QTest::addColumn<int>("micSamples");
        QTest::addColumn<int>("speakerSamples");
        QTest::addColumn<qint64>("durationMs");
        QTest::newRow("no system audio") << 96000 << 0 << qint64(2000);
        QTest::newRow("microphone longer") << 96000 << 48000 << qint64(2000);
        // the microphone was lost shortly before the end and system audio went on
        QTest::newRow("system audio longer") << 48000 << 120000 << qint64(2500);
    }

    void durationIsTheLongerFile()
    {
        QFETCH(int, micSamples);
        QFETCH(int, speakerSamples);
        QFETCH(qint64, durationMs);
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        for (int written = 0; written < micSamples; written += 4800)
            QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        for (int written = 0; written < speakerSamples; written += 4800)
            QVERIFY(buffer.appendSpeakerAudio(block(4800)));
        const auto data = buffer.finalize();
        QVERIFY(data);
        QCOMPARE(data->durationMs, durationMs);
        QCOMPARE(data->hasSpeakerAudio, speakerSamples > 0);
    }

    // Both files keep one timeline: a side whose capture stopped for more than a second while the
    // other went on (a lost device, an audio server back with one side first, system audio late
    // from the start) gets silence for that time, where its capture stopped; a short gap, a pause,
    // blocks that arrive late but were captured in time, and a step of the system clock are no
    // absence. Blocks are 0.1 s, captured on a clock that moves 0.1 s per step: "ms*10" is ten
    // steps with a microphone block then a system-audio block, "s<30" thirty system-audio blocks
    // of the last thirty steps arriving only now, "j+60" the clock stepping 60 s, "p"/"r" pause and
    // resume. Each file is given as runs of sound and silence, starting with sound.
    void bothFilesKeepOneTimeline_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<int>>("micRuns");
        QTest::addColumn<QList<int>>("speakerRuns");
        QTest::newRow("microphone back after system audio") << "ms*10 s*100 ms*10" << QList<int>{48000, 480000, 48000}
                                                            << QList<int>{576000};
        QTest::newRow("system audio back after the microphone") << "ms*10 m*100 ms*10" << QList<int>{576000}
                                                                << QList<int>{48000, 480000, 48000};
        QTest::newRow("a short gap is left alone") << "ms*10 s*9 ms*10" << QList<int>{96000} << QList<int>{139200};
        QTest::newRow("blocks captured in time but late are no absence")
            << "ms*10 m*30 s<30 ms*10 s*40 m<40 ms*10" << QList<int>{480000} << QList<int>{480000};
        QTest::newRow("system audio late from the start") << "m*40 ms*10" << QList<int>{240000}
                                                          << QList<int>{0, 192000, 48000};
        QTest::newRow("system audio a moment late") << "m*5 ms*10" << QList<int>{72000} << QList<int>{48000};
        QTest::newRow("no microphone at all") << "s*50" << QList<int>{0, 240000} << QList<int>{240000};
        QTest::newRow("microphone lost before the end") << "ms*10 s*40" << QList<int>{48000, 192000} << QList<int>{240000};
        QTest::newRow("microphone lost before a pause") << "ms*10 s*40 p r ms*10" << QList<int>{48000, 192000, 48000}
                                                        << QList<int>{288000};
        QTest::newRow("a pause is no absence") << "ms*10 p m*100 s*100 r ms*10" << QList<int>{96000} << QList<int>{96000};
        QTest::newRow("a clock step is no absence") << "ms*10 j+3600 ms*10 j-600 ms*10" << QList<int>{144000} << QList<int>{144000};
    }

    void bothFilesKeepOneTimeline()
    {
        QFETCH(QString, script);
        QFETCH(QList<int>, micRuns);
        QFETCH(QList<int>, speakerRuns);
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        constexpr int blockSize = 4800;
        QDateTime clock = QDateTime::currentDateTimeUtc();
        const auto append = [&](QChar side, const QDateTime &capturedAt) {
            return side == QLatin1Char('m') ? buffer.appendMicrophoneAudio(block(blockSize), capturedAt)
                                            : buffer.appendSpeakerAudio(block(blockSize, -0.5f), capturedAt);
        };
        for (const QString &step : script.split(QLatin1Char(' '))) {
            if (step == QLatin1String("p")) {
                buffer.pauseRecording();
            } else if (step == QLatin1String("r")) {
                buffer.resumeRecording();
            } else if (step.startsWith(QLatin1Char('j'))) {
                clock = clock.addSecs(step.mid(1).toInt());
            } else if (step.contains(QLatin1Char('<'))) {
                const int count = step.section(QLatin1Char('<'), 1).toInt();
                for (int i = count - 1; i >= 0; --i)
                    QVERIFY(append(step.at(0), clock.addMSecs(-100 * i)));
            } else {
                const QString sides = step.section(QLatin1Char('*'), 0, 0);
                for (int i = step.section(QLatin1Char('*'), 1).toInt(); i > 0; --i) {
                    clock = clock.addMSecs(100);
                    for (const QChar side : sides)
                        QVERIFY(append(side, clock));
                }
            }
        }
        const QString folder = buffer.recordFolder();
        QString error;
        QVERIFY2(buffer.finalize(&error), qPrintable(error));
        const qint64 micCounter = buffer.currentMicSampleIndex();
        const qint64 speakerCounter = buffer.currentSpeakerSampleIndex();
        // runs of sound and silence, starting with sound (0 when the file starts silent)
        const auto runs = [](const QVector<float> &samples) {
            QList<int> result{0};
            bool silent = false;
            for (const float sample : samples) {
                if ((sample == 0.0f) != silent) {
                    silent = !silent;
                    result.append(0);
                }
                ++result.last();
            }
            return result;
        };
        for (const auto &[name, runsWanted, counter] : {std::tuple{QStringLiteral("mic.wav"), micRuns, micCounter},
                                                        std::tuple{QStringLiteral("speaker.wav"), speakerRuns, speakerCounter}}) {
            const TestSupport::WavHeader header = TestSupport::readWavHeader(folder + QLatin1Char('/') + name);
            QVERIFY2(header.canonical && header.sampleRate == 48000, qPrintable(name));
            QCOMPARE(header.samples, counter);
            QCOMPARE(runs(TestSupport::readWav(folder + QLatin1Char('/') + name)), runsWanted);
        }
    }

    void savedBubblesFollowLiveBubbles()
    {
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        const QDateTime t0 = *buffer.recordingStartTime();
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        buffer.updateLastTranscription(live("hello", AudioSource::Microphone, t0.addMSecs(-300)));
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        buffer.updateLastTranscription(live("hello there", AudioSource::Microphone, t0.addMSecs(-300)));
        // the other side's text comes as its audio goes on into its file
        buffer.updateLastTranscription(live("hi", AudioSource::Speaker, t0));
        QVERIFY(buffer.appendSpeakerAudio(block(9600)));
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        buffer.updateLastTranscription(live("first turn", AudioSource::Microphone, t0.addMSecs(50)));
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        // The same speaker again after a pause opens a new live bubble: both turns stay saved.
        buffer.updateLastTranscription(live("second turn", AudioSource::Microphone, t0.addMSecs(60)));
        // its speech goes on into the file after its first text
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));

        const auto data = buffer.finalize();
        QVERIFY(data);
        const auto &b = data->transcriptionBubbles;
        QCOMPARE(b.size(), 4);
        QCOMPARE(b[0].text, QStringLiteral("hello there"));
        QCOMPARE(b[0].startMs, 0); // before the start clamps to it
        // It ends where the next microphone turn's speech begins, not at a later text arrival.
        QVERIFY(b[0].endSampleIndex > b[0].startSampleIndex);
        QCOMPARE(b[0].endSampleIndex, b[2].startSampleIndex);
        QCOMPARE(b[1].source, QStringLiteral("speaker"));
        QCOMPARE(b[1].endSampleIndex, 9600);
        QCOMPARE(b[2].text, QStringLiteral("first turn"));
        QCOMPARE(b[3].text, QStringLiteral("second turn"));
        QVERIFY(b[2].startMs <= b[3].startMs);
        for (const auto &bubble : b) {
            QVERIFY(bubble.startSampleIndex <= bubble.endSampleIndex);
            QVERIFY(bubble.endSampleIndex <= (bubble.source == "speaker" ? 9600 : 24000));
        }
        QVERIFY(b[2].endSampleIndex <= b[3].startSampleIndex || b[2].endSampleIndex == b[2].startSampleIndex);
    }

    void everyChangedLiveBubbleReachesTheSavedTranscript()
    {
        // The live list as the session hands it over after each change: text merged into an older
        // bubble and a bubble inserted before the newest must both end up saved.
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        const QDateTime t0 = *buffer.recordingStartTime();
        const Transcription mine = live("good morning", AudioSource::Microphone, t0);
        buffer.updateTranscriptions({mine});
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        QTest::qWait(60);
        const Transcription theirs = live("hello", AudioSource::Speaker, t0.addMSecs(40));
        QVERIFY(buffer.appendSpeakerAudio(block(4800)));
        buffer.updateTranscriptions({mine, theirs});
        QTest::qWait(60);
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        QVERIFY(buffer.appendSpeakerAudio(block(4800)));

        // A late chunk of the first speaker merges into its older bubble; a late turn of the
        // microphone that began between the two is inserted before the newest.
        Transcription merged = mine;
        merged.text = QStringLiteral("good morning everyone");
        const Transcription inserted = live("one more thing", AudioSource::Microphone, t0.addMSecs(20));
        buffer.updateTranscriptions({merged, inserted, theirs});
        // The same list again changes nothing.
        buffer.updateTranscriptions({merged, inserted, theirs});

        const auto data = buffer.finalize();
        QVERIFY(data);
        const auto &b = data->transcriptionBubbles;
        QCOMPARE(b.size(), 3);
        QCOMPARE(b[0].text, QStringLiteral("good morning everyone"));
        QCOMPARE(b[1].text, QStringLiteral("one more thing"));
        QCOMPARE(b[1].source, QStringLiteral("microphone"));
        QCOMPARE(b[2].text, QStringLiteral("hello"));
        QVERIFY(b[0].startMs <= b[1].startMs && b[1].startMs <= b[2].startMs);
        // Each turn lies inside its own file, the inserted one after the turn before it.
        QCOMPARE(b[0].startSampleIndex, 0);
        QVERIFY(b[0].endSampleIndex > 0 && b[0].endSampleIndex <= b[1].startSampleIndex);
        QVERIFY(b[1].startSampleIndex < b[1].endSampleIndex && b[1].endSampleIndex <= 9600);
        QVERIFY(b[2].startSampleIndex < b[2].endSampleIndex && b[2].endSampleIndex <= 9600);
    }

    void bubblesWithoutSpeechAreNotSaved()
    {
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        const QDateTime t0 = *buffer.recordingStartTime();
        buffer.updateTranscriptions({live("spoken", AudioSource::Microphone, t0)});
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        QVERIFY(buffer.appendSpeakerAudio(block(4800)));
        buffer.pauseRecording();
        QTest::qWait(30);
        // The flush after the end: a speaker bubble that starts where its file ends, and one without text.
        buffer.updateTranscriptions({live("spoken", AudioSource::Microphone, t0),
                                     live("", AudioSource::Microphone, t0.addMSecs(5)),
                                     live("late", AudioSource::Speaker, QDateTime::currentDateTimeUtc())});
        const auto data = buffer.finalize();
        QVERIFY(data);
        QCOMPARE(data->transcriptionBubbles.size(), 1);
        QCOMPARE(data->transcriptionBubbles.first().text, QStringLiteral("spoken"));
        QCOMPARE(data->transcriptionBubbles.first().endSampleIndex, 4800);
    }

    void bubbleSpanStartsWhereItsSpeechBegan()
    {
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        const QDateTime t0 = *buffer.recordingStartTime();
        // One second of audio in 100 ms blocks, delivered in real time.
        for (int i = 0; i < 10; ++i) {
            QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
            QTest::qWait(100);
        }
        const qint64 speechStartMs = t0.msecsTo(QDateTime::currentDateTimeUtc()) - 600;
        // The text arrives a second after its speech began, with more audio written meanwhile.
        buffer.updateLastTranscription(live("late text", AudioSource::Microphone, t0.addMSecs(speechStartMs)));
        const auto data = buffer.finalize();
        QVERIFY(data);
        const auto &bubble = data->transcriptionBubbles.first();
        const qint64 expected = speechStartMs * 48;
        QVERIFY2(qAbs(bubble.startSampleIndex - expected) <= 9600,
                 qPrintable(QStringLiteral("%1 vs %2").arg(bubble.startSampleIndex).arg(expected)));
        QCOMPARE(bubble.endSampleIndex, 48000);
    }

    void bubbleEndsWhereItsSpeechEnded()
    {
        // A text that arrives late, after the other side began to speak, still ends where its own
        // speech ended: not at its arrival, not over the other side's turn.
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        const QDateTime t0 = *buffer.recordingStartTime();
        QDateTime speechEnd;
        std::optional<Transcription> theirs;
        for (int i = 1; i <= 10; ++i) {
            QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
            if (i == 5)
                speechEnd = QDateTime::currentDateTimeUtc(); // after the fifth block, before the sixth
            QTest::qWait(60); // each block is remembered where it was written
            if (i == 6) { // their turn begins within their audio, not where it ends
                QVERIFY(buffer.appendSpeakerAudio(block(4800)));
                theirs = live("their turn", AudioSource::Speaker, QDateTime::currentDateTimeUtc());
                QVERIFY(buffer.appendSpeakerAudio(block(4800)));
            }
        }
        const Transcription mine("my turn", AudioSource::Microphone, t0, speechEnd);
        buffer.updateTranscriptions({mine, *theirs});
        const auto data = buffer.finalize();
        QVERIFY(data);
        const auto &b = data->transcriptionBubbles;
        QCOMPARE(b.size(), 2);
        QCOMPARE(b[0].text, QStringLiteral("my turn"));
        QCOMPARE(b[0].endMs, t0.msecsTo(speechEnd));
        QVERIFY2(b[0].endSampleIndex >= 5 * 4800 && b[0].endSampleIndex <= 6 * 4800, qPrintable(QString::number(b[0].endSampleIndex)));
        QVERIFY(b[0].endMs <= b[1].startMs);
    }

    void microphoneBubbleSpansFollowCaptureTimesWhenReadLate()
    {
        // The microphone's audio read a second late, in one burst (a busy machine held the reading
        // thread): its blocks carry the times they were captured, and so does the text's speech.
        // The saved span lies on the speech, not where the file stood when the speech was said.
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        const QDateTime t0 = *buffer.recordingStartTime();
        QTest::qWait(1200);
        for (int i = 1; i <= 10; ++i)
            QVERIFY(buffer.appendMicrophoneAudio(block(4800), t0.addMSecs(100 * i)));
        const Transcription said("read late", AudioSource::Microphone, t0.addMSecs(300), t0.addMSecs(700));
        buffer.updateLastTranscription(said);
        const auto data = buffer.finalize();
        QVERIFY(data);
        const auto &bubble = data->transcriptionBubbles.first();
        const QString span = QStringLiteral("%1..%2").arg(bubble.startSampleIndex).arg(bubble.endSampleIndex);
        QVERIFY2(qAbs(bubble.startSampleIndex - 300 * 48) <= 4800, qPrintable(span));
        QVERIFY2(qAbs(bubble.endSampleIndex - 700 * 48) <= 4800, qPrintable(span));
    }

    void discardRemovesTheFolder()
    {
        QTemporaryDir dir;
        AudioRecordingBuffer buffer(dir.path());
        QVERIFY(buffer.startRecording(std::nullopt));
        QVERIFY(buffer.appendMicrophoneAudio(block(4800)));
        const QString folder = buffer.recordFolder();
        QVERIFY(QFile::exists(folder + "/mic.wav"));
        buffer.discard();
        QTRY_VERIFY(!QFile::exists(folder));
        QVERIFY(!buffer.finalize());
        QVERIFY(!buffer.isRecording());
    }
};

QTEST_MAIN(TestRecordingBuffer)
#include "tst_recordingbuffer.moc"
