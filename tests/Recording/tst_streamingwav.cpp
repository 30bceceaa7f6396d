#include "StreamingWavWriter.h"
#include "WavDecoder.h"
#include "WavEncoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstdio>
#include <sys/mman.h>

namespace {

struct Sizes
{
    qint32 riff = -1;
    qint32 data = -1;
    qint64 fileSize = -1;
};

Sizes readSizes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    if (b.size() < 44)
        return {};
    return {qFromLittleEndian<qint32>(b.constData() + 4), qFromLittleEndian<qint32>(b.constData() + 40), b.size()};
}

// The child half of crashAfterSomeSeconds: writes 1024-sample blocks until it is killed, reporting
// after each block how many samples are on disk.
int runWriterChild(const QString &path)
{
    auto writer = StreamingWavWriter::create(path, 48000);
    if (!writer)
        return 2;
    const QVector<float> block(1024, 0.25f);
    for (;;) {
        if (!writer->appendSamples(block))
            return 3;
        std::printf("%lld\n", static_cast<long long>(writer->currentSampleIndex()));
        std::fflush(stdout);
    }
}

} // namespace

class TstStreamingWav : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }

    void refusesToPassThe32BitLimit()
    {
        // A block that would take the file past what the size fields can describe is refused
        // before anything is written. The block is zero pages mapped without memory behind them,
        // so the test needs no 4 GB of RAM; the writer reads none of it when it refuses.
        const QString path = m_dir.filePath(QStringLiteral("limit.wav"));
        auto writer = StreamingWavWriter::create(path, 48000);
        QVERIFY(writer);
        QVERIFY(writer->appendSamples(QVector<float>(1000, 0.5f)));
        const qsizetype overflowing = qsizetype(WavEncoder::maxSamples) - 1000 + 1;
        const size_t bytes = size_t(overflowing) * sizeof(float);
        void *zeros = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        QVERIFY(zeros != MAP_FAILED);
        // A list over the mapped pages that neither owns nor copies them.
        const QVector<float> huge(QArrayDataPointer<float>::fromRawData(static_cast<const float *>(zeros), overflowing));
        QString error;
        QVERIFY(!writer->appendSamples(huge, &error));
        QVERIFY2(error.contains(QStringLiteral("size limit")), qPrintable(error));
        ::munmap(zeros, bytes);
        // nothing of the refused block was written or counted; the file stays usable
        QCOMPARE(writer->currentSampleIndex(), 1000);
        QCOMPARE(QFileInfo(path).size(), 44 + 2000);
        QVERIFY(writer->appendSamples(QVector<float>(24, 0.5f)));
        QVERIFY(writer->finalize());
        const Sizes sizes = readSizes(path);
        QCOMPARE(sizes.data, 2048);
        QCOMPARE(sizes.riff, 2048 + 36);
    }

    void blocksThenFinalize()
    {
        const QString path = m_dir.filePath("new/folders/mic.wav");
        QString error;
        auto writer = StreamingWavWriter::create(path, 48000, &error);
        QVERIFY2(writer, qPrintable(error));
        QCOMPARE(readSizes(path).fileSize, 44);
        QVERIFY(writer->appendSamples(QVector<float>(1024, 0.5f)));
        QCOMPARE(writer->currentSampleIndex(), 1024);
        QVERIFY(writer->appendSamples({}));
        QVERIFY(writer->appendSamples(QVector<float>(512, -0.5f)));
        QCOMPARE(writer->currentSampleIndex(), 1536);
        QCOMPARE(writer->durationMs(), 32);
        QVERIFY(writer->finalize(&error));
        const Sizes s = readSizes(path);
        QCOMPARE(s.fileSize, 44 + 3072);
        QCOMPARE(s.riff, 3108);
        QCOMPARE(s.data, 3072);

        // later calls do nothing
        QVERIFY(writer->finalize());
        QVERIFY(writer->appendSamples(QVector<float>(10, 0.1f)));
        QCOMPARE(readSizes(path).fileSize, 44 + 3072);
        const auto samples = WavDecoder::decode(path);
        QVERIFY(samples);
        QCOMPARE(samples->size(), 1536);
        QCOMPARE(samples->first(), 16383.0f / 32768.0f);
        QCOMPARE(samples->last(), -16383.0f / 32768.0f);
    }

    void releaseFinalizesAndCreateReplaces()
    {
        const QString path = m_dir.filePath("released.wav");
        {
            auto writer = StreamingWavWriter::create(path, 48000);
            QVERIFY(writer);
            QVERIFY(writer->appendSamples(QVector<float>(48000, 0.1f)));
            QCOMPARE(writer->durationMs(), 1000);
        }
        QCOMPARE(readSizes(path).data, 96000);

        // a fresh writer on an existing file starts over from an empty header
        auto writer = StreamingWavWriter::create(path, 48000);
        QVERIFY(writer);
        QCOMPARE(readSizes(path).fileSize, 44);
        QVERIFY(writer->finalize());
        const Sizes empty = readSizes(path);
        QCOMPARE(empty.riff, 36);
        QCOMPARE(empty.data, 0);
    }

    void headerPatchedWhileRecording()
    {
        const QString path = m_dir.filePath("long.wav");
        auto writer = StreamingWavWriter::create(path, 48000);
        QVERIFY(writer);
        const QVector<float> block(4800, 0.2f);
        for (int i = 0; i < 25; ++i) // 2.5 s
            QVERIFY(writer->appendSamples(block));
        const Sizes s = readSizes(path);
        QVERIFY2(s.data >= StreamingWavWriter::headerPatchSeconds * 48000 * 2, qPrintable(QString::number(s.data)));
        QCOMPARE(s.riff, s.data + 36);
        // the patch must not disturb where the next samples go
        QCOMPARE(s.fileSize, 44 + 25 * 4800 * 2);
    }

    void crashAfterSomeSeconds()
    {
        const QString path = m_dir.filePath("crash/speaker.wav");
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--write-wav"), path});
        child.start();
        QVERIFY(child.waitForStarted());

        const qint64 target = 5 * 48000; // five seconds of audio
        qint64 written = 0;
        QByteArray pending;
        while (written < target) {
            QVERIFY2(child.state() == QProcess::Running || child.bytesAvailable() > 0, "writer child ended early");
            if (!child.canReadLine() && !child.waitForReadyRead(10000))
                QFAIL("writer child stopped reporting");
            while (child.canReadLine())
                written = child.readLine().trimmed().toLongLong();
        }
        child.kill(); // SIGKILL: no destructor, no finalize
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const Sizes s = readSizes(path);
        // every sample the child reported is in the file, and the header describes all but at most
        // the last patch interval (plus a block) of them
        QVERIFY(s.fileSize >= 44 + written * 2);
        QCOMPARE((s.fileSize - 44) % 2, 0);
        QVERIFY2(s.data >= (written - StreamingWavWriter::headerPatchSeconds * 48000 - 1024) * 2, qPrintable(QString::number(s.data)));
        QVERIFY(s.data <= s.fileSize - 44);
        QCOMPARE(s.riff, s.data + 36);

        const auto samples = WavDecoder::decode(path);
        QVERIFY(samples);
        QVERIFY(samples->size() >= written);
        QCOMPARE(samples->at(written - 1), 8191.0f / 32768.0f);
    }

    void aRunPastItsTimeEndsNamingItsFunction()
    {
        // A program with a main() of its own keeps its time limit as the folders' test programs do:
        // a run that goes on past it ends a little before ctest would kill it, with a fatal message
        // QtTest logs under the function then running, and its log keeps what came before. Run as a
        // child of this test with QUILM_OUT_OF_TIME_CHILD set and a short limit, where this function
        // waits for nothing until the limit ends it.
        if (qEnvironmentVariableIsSet("QUILM_OUT_OF_TIME_CHILD")) {
            for (;;)
                QTest::qWait(1000);
        }

        const QString log = m_dir.filePath(QStringLiteral("out-of-time.txt"));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILM_OUT_OF_TIME_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUILM_TEST_TIME_LIMIT"), QStringLiteral("12"));
        // (counted from the child's own start; QtTest's limit of a function is the test's own)
        environment.remove(QStringLiteral("QUILM_TEST_STARTED"));
        environment.remove(QStringLiteral("QTEST_FUNCTION_TIMEOUT"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("blocksThenFinalize"), QStringLiteral("aRunPastItsTimeEndsNamingItsFunction"),
                                                               QStringLiteral("-o"), log + QStringLiteral(",txt"), QStringLiteral("-o"), QStringLiteral("-,txt")});
        const bool ended = child.waitForFinished(60000);
        const QByteArray output = child.readAll();
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        // (QtTest's stack trace of the end follows what the test logged)
        QVERIFY2(ended && child.exitStatus() == QProcess::CrashExit, output.left(2000).constData());

        static const QRegularExpression named(QStringLiteral(
            R"(QFATAL +: TstStreamingWav::aRunPastItsTimeEndsNamingItsFunction\(\) The test ran out of its time: 12 s .* had run for \d+ s\. Longest before it: )"));
        QVERIFY2(named.match(QString::fromUtf8(output)).hasMatch(), output.left(2000).constData());
        // the QtTest log (as ctest has it written) keeps the end and what passed before it
        QFile kept(log);
        QVERIFY(kept.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString logged = QString::fromUtf8(kept.readAll());
        QVERIFY2(named.match(logged).hasMatch(), qPrintable(logged.left(2000)));
        QVERIFY2(logged.contains(QStringLiteral("PASS   : TstStreamingWav::blocksThenFinalize()")), qPrintable(logged.left(2000)));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--write-wav") == 0)
        return runWriterChild(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TstStreamingWav test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_streamingwav.moc"
