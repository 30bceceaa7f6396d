// What the live transcript sends to recognition, through the real window: speech played into the
// virtual microphone while quilm records with a generated tiny speech model. The chunks it cuts
// are read from its log (one line per chunk, with its sample count), the bubbles from the record
// it saves.
#include "AppDriver.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <random>

namespace chunking {

constexpr int rate = 48000;
const QString tinyModel = QStringLiteral("openai_whisper-tiny");

/** A phrase spoken by espeak-ng at 48 kHz, scaled so that its loudest sample is at @p peakDb dBFS. */
QVector<float> spokenPhrase(const QString &text, const QString &voice, double peakDb, const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("phrase.wav"));
    if (!TestSupport::speakToWav(text, path, rate, voice))
        return {};
    QVector<float> samples = TestSupport::readWav(path);
    float peak = 0;
    for (float sample : std::as_const(samples))
        peak = std::max(peak, std::abs(sample));
    if (peak <= 0)
        return {};
    const float gain = float(std::pow(10.0, peakDb / 20.0)) / peak;
    for (float &sample : samples)
        sample *= gain;
    return samples;
}

/** A scene built piece by piece over a microphone's own noise. */
class Scene
{
public:
    Scene(double noiseDb, int seed)
        : m_rng(seed)
        , m_noise(0.0f, float(std::pow(10.0, noiseDb / 20.0)))
    {
    }
    void pause(double seconds)
    {
        for (int i = 0; i < int(seconds * rate); ++i)
            m_samples << m_noise(m_rng);
    }
    void speak(const QVector<float> &speech)
    {
        for (float sample : speech)
            m_samples << sample + m_noise(m_rng);
    }
    [[nodiscard]] double seconds() const { return double(m_samples.size()) / rate; }
    bool write(const QString &path) const
    {
        QByteArray data;
        for (float sample : m_samples) {
            const qint16 value = qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
            char bytes[2];
            qToLittleEndian(value, bytes);
            data.append(bytes, 2);
        }
        QByteArray header("RIFF");
        const auto u32 = [&header](quint32 v) { char b[4]; qToLittleEndian(v, b); header.append(b, 4); };
        const auto u16 = [&header](quint16 v) { char b[2]; qToLittleEndian(v, b); header.append(b, 2); };
        u32(quint32(36 + data.size()));
        header.append("WAVEfmt ");
        u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
        header.append("data");
        u32(quint32(data.size()));
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size();
    }

private:
    QVector<float> m_samples;
    std::mt19937 m_rng;
    std::normal_distribution<float> m_noise;
};

struct Chunk
{
    QString trigger;
    qint64 samples = 0;
};

/** The microphone chunks quilm cut, in order, from what it logged. */
QList<Chunk> microphoneChunks(const QByteArray &log)
{
    static const QRegularExpression line(QStringLiteral("(?:CHUNK mic #\\d+: trigger=(\\w+)|FLUSH mic #\\d+:), samples=(\\d+)"));
    QList<Chunk> chunks;
    for (auto it = line.globalMatch(QString::fromUtf8(log)); it.hasNext();) {
        const auto m = it.next();
        chunks.append({m.captured(1).isEmpty() ? QStringLiteral("FLUSH") : m.captured(1), m.captured(2).toLongLong()});
    }
    return chunks;
}

QString describe(const QList<Chunk> &chunks)
{
    QStringList out;
    for (const Chunk &chunk : chunks)
        out << QStringLiteral("%1 %2").arg(chunk.trigger).arg(chunk.samples);
    return out.join(QStringLiteral(", "));
}

} // namespace chunking

using namespace chunking;

class TstAppChunking : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    static void prepareHome(const AppDriver &app)
    {
        QVERIFY(app.installSpeechModel(chunking::tinyModel, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile file(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("selectedWhisperModel"), chunking::tinyModel},
                                             {QStringLiteral("ragAutoIndex"), false},
                                             {QStringLiteral("suggestionsEnabled"), false}})
                       .toJson());
    }

    /**
     * Records @p scene played into the virtual microphone, pauses, saves and returns the saved
     * record's bubbles; the microphone chunks cut while it played go to @p chunks.
     */
    static QJsonArray recordScene(const QString &scene, QList<Chunk> &chunks)
    {
        AppDriver app;
        prepareHome(app);
        [&] { QVERIFY2(app.startReadyToRecord(), app.output().constData()); }();
        if (QTest::currentTestFailed())
            return {};
        [&] {
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000),
                     app.output().constData());
            QVERIFY(app.waitFor(QStringLiteral("controlPanel/timer/timerText")));
            TestSupport::playInto(QStringLiteral("virt_mic_sink"), scene, 180000);
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused")));
            chunks = microphoneChunks(app.output());
            qInfo().noquote() << "Microphone chunks:" << describe(chunks);
            QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
            QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("saved"), 60000),
                     app.output().constData());
            QCOMPARE(app.stop(), 0);
        }();
        const QJsonArray rows =
            TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        if (rows.size() != 1)
            return {};
        const QJsonObject metadata = TestSupport::readJsonObject(
            QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(rows.first()[QStringLiteral("id")].toString())));
        return metadata[QStringLiteral("transcriptionBubbles")].toArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("espeak-ng")));
        QVERIFY(QFile::exists(QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
    }

    // A quiet microphone (peaks about -35 dBFS): most blocks of a phrase lie under the level floor,
    // yet each phrase leaves as one chunk, whole. Three voices and levels, each phrase after a pause.
    void quietMicrophonePhraseIsOneChunk()
    {
        struct Spoken
        {
            const char *voice;
            double peakDb;
            const char *text;
        };
        const QList<Spoken> phrases{
            {"en-us", -35.0, "We should move the release to Thursday and tell the support team"},
            {"en-gb-scotland", -36.0, "The quarterly numbers look better than we expected last month"},
            {"en+f3", -33.0, "I have not seen the new budget for the design work yet"},
        };
        Scene scene(-66.0, 11);
        QList<qint64> lengths;
        scene.pause(2.0);
        for (const Spoken &spoken : phrases) {
            const QVector<float> speech = spokenPhrase(QLatin1String(spoken.text), QLatin1String(spoken.voice), spoken.peakDb, m_dir.path());
            QVERIFY(!speech.isEmpty());
            lengths << speech.size();
            scene.speak(speech);
            scene.pause(2.5);
        }
        const QString path = m_dir.filePath(QStringLiteral("quiet.wav"));
        QVERIFY(scene.write(path));

        QList<Chunk> chunks;
        const QJsonArray bubbles = recordScene(path, chunks);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(chunks.size() == phrases.size(), qPrintable(describe(chunks)));
        for (int i = 0; i < chunks.size(); ++i)
            QVERIFY2(chunks.at(i).samples >= lengths.at(i), qPrintable(QStringLiteral("phrase %1 cut short: %2").arg(i + 1).arg(describe(chunks))));
        // the user sees what was said
        QVERIFY(!bubbles.isEmpty());
        for (const QJsonValue &bubble : bubbles)
            QCOMPARE(bubble[QStringLiteral("source")].toString(), QStringLiteral("microphone"));
    }

    // A long phrase that ends just before the 10 s limit cuts its chunk, in the 0.3 s before its
    // pause would have: the limit cut takes the whole phrase, and what follows (the carried-over
    // tail and the pause, no new speech) is not sent, so no empty bubble is saved after it. The
    // scene tries it three times, with the gap before the long phrase a little different each time.
    void cutJustAfterAPhraseSendsNothingMore()
    {
        const QVector<float> opener = spokenPhrase(QStringLiteral("Let us start with the budget review for this quarter"),
                                             QStringLiteral("en-us"), -12.0, m_dir.path());
        const QVector<float> longPhrase = spokenPhrase(QStringLiteral("The marketing team wants to move the product launch to the second "
                                                                "week of next month because the new website will not be ready before then"),
                                                 QStringLiteral("en-us"), -12.0, m_dir.path());
        QVERIFY(!opener.isEmpty() && !longPhrase.isEmpty());
        Scene scene(-60.0, 5);
        scene.pause(1.5);
        for (const double gap : {1.2, 1.15, 1.25}) {
            scene.speak(opener);
            scene.pause(gap);
            scene.speak(longPhrase);
            scene.pause(2.5);
        }
        const QString path = m_dir.filePath(QStringLiteral("long.wav"));
        QVERIFY(scene.write(path));

        QList<Chunk> chunks;
        const QJsonArray bubbles = recordScene(path, chunks);
        if (QTest::currentTestFailed())
            return;
        // The scene reaches the limit at least once (else it tests nothing)...
        QVERIFY2(std::any_of(chunks.cbegin(), chunks.cend(), [](const Chunk &c) { return c.trigger == QLatin1String("MAX"); }),
                 qPrintable(describe(chunks)));
        // ...and no chunk holds only the 1.5 s carried over and the pause that ends a phrase.
        constexpr qint64 tailAndPause = 72000 + 15 * 1024;
        for (const Chunk &chunk : std::as_const(chunks))
            QVERIFY2(chunk.samples > tailAndPause, qPrintable(QStringLiteral("a chunk without new speech: %1").arg(describe(chunks))));
        QVERIFY(!bubbles.isEmpty());
        for (const QJsonValue &bubble : bubbles)
            QVERIFY2(bubble[QStringLiteral("endMs")].toInteger() > bubble[QStringLiteral("startMs")].toInteger(),
                     QJsonDocument(bubbles).toJson(QJsonDocument::Compact).constData());
    }
};

QTEST_MAIN(TstAppChunking)
#include "tst_app_chunking.moc"
