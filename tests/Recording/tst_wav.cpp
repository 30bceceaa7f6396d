/*
 * Tests the WAV encoder and decoder against each other and against hand-patched files. Encoded
 * bytes are checked field by field, then written to a temporary directory and read back whole, by
 * range and by header only. The damaged and odd files start from a small valid encoding whose
 * header bytes are overwritten at fixed offsets, so those rows rely on the 44-byte layout that the
 * first test pins down.
 */
#include "WavDecoder.h"
#include "WavEncoder.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <limits>

class TstWav : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Returns an empty path if opening or writing fails. The file object closes on return, which
    // flushes the bytes before a decoder opens the path; a reused name is truncated first.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // Overwrites bytes in place, so offset plus the value's width must lie within the array.
    // Taking the mutable data pointer detaches a shared copy, which leaves the array it was copied
    // from unchanged.
    static void put16(QByteArray &b, int offset, qint16 v) { qToLittleEndian<qint16>(v, b.data() + offset); }
    static void put32(QByteArray &b, int offset, qint32 v) { qToLittleEndian<qint32>(v, b.data() + offset); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }

    void encodeLayoutAndRoundTrip()
    {
        // Beyond plain values, the input holds both full-scale ends, two values out of range, a
        // NaN, and 0.99999 to tell truncation from rounding.
        const QVector<float> in{1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 0.99999f, 0.0f};
        const QByteArray file = WavEncoder::encode(in, 48000);
        QCOMPARE(file.size(), 44 + 2 * in.size());
        QCOMPARE(file.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out its own id and size field: 9 samples give 18 + 36 = 54 for a
        // file of 62 bytes.
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 4), qint32(2 * in.size() + 36));
        QCOMPARE(file.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 16), 16);
        QCOMPARE(qFromLittleEndian<qint16>(file.constData() + 20), qint16(1));
        QCOMPARE(qFromLittleEndian<qint16>(file.constData() + 22), qint16(1));
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 24), 48000);
        // Bytes per second: 48000 samples of 2 bytes on one channel.
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 28), 96000);
        QCOMPARE(qFromLittleEndian<qint16>(file.constData() + 32), qint16(2));
        QCOMPARE(qFromLittleEndian<qint16>(file.constData() + 34), qint16(16));
        QCOMPARE(file.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 40), qint32(2 * in.size()));

        // Samples are clamped to -1..1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and
        // is stored as 16383, 0.99999 gives 32766.67 and is stored as 32766. NaN ends up at the
        // positive limit, and -32768 does not occur.
        const QVector<qint16> stored{32767, -32767, 16383, -16383, 32767, -32767, 32767, 32766, 0};
        for (int i = 0; i < stored.size(); ++i)
            QCOMPARE(qFromLittleEndian<qint16>(file.constData() + 44 + 2 * i), stored.at(i));

        WavDecoder::Error error;
        const auto out = WavDecoder::decode(write("roundtrip.wav", file), &error);
        QVERIFY2(out, qPrintable(error.description()));
        QCOMPARE(out->size(), stored.size());
        // Decoding divides by 32768, not the encoder's 32767, so a full-scale 1.0 comes back
        // slightly below 1.0. The comparison therefore starts from the stored integers, not the
        // original floats.
        for (int i = 0; i < stored.size(); ++i)
            QCOMPARE(out->at(i), float(stored.at(i)) / 32768.0f);

        // windowed reading gives the same samples as the whole-file read
        qint64 available = 0;
        QVERIFY(WavDecoder::inspect(m_dir.filePath("roundtrip.wav"), &available));
        QCOMPARE(available, qint64(stored.size()));
        const auto window = WavDecoder::decodeRange(m_dir.filePath("roundtrip.wav"), 2, 3);
        QVERIFY(window);
        QCOMPARE(*window, out->mid(2, 3));
        // A range running past the end is shortened, not refused: from index 7 of 9 samples, two
        // remain.
        QCOMPARE(WavDecoder::decodeRange(m_dir.filePath("roundtrip.wav"), 7, 100)->size(), 2);
    }

    void encodeRefusesWhatTheSizeFieldsCannotHold()
    {
        QVERIFY(WavEncoder::encode({0.1f}, int(WavEncoder::maxSampleRate) + 1).isEmpty());
        QVERIFY(WavEncoder::encode({0.1f}, 0).isEmpty());
        // No samples is valid input and yields a bare header; an empty array is the sign of
        // refusal.
        QCOMPARE(WavEncoder::encode({}, 48000).size(), 44);
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");

        // Two samples make this 48 bytes: the 44-byte header and 4 bytes of data.
        const QByteArray good = WavEncoder::encode({0.25f, -0.25f}, 48000);
        using K = WavDecoder::Error::Kind;
        const QString invalid = QStringLiteral("Invalid WAV header");

        QTest::newRow("43 bytes") << good.left(43) << int(K::InvalidHeader) << invalid;
        // The encoder produces this file, yet the decoder rejects it because no sample follows the
        // header.
        QTest::newRow("empty file encoded (44 bytes)") << WavEncoder::encode({}, 48000) << int(K::InvalidHeader) << invalid;
        QByteArray rifx = good;
        rifx.replace(0, 4, "RIFX");
        QTest::newRow("RIFX") << rifx << int(K::InvalidHeader) << invalid;
        QByteArray notWave = good;
        notWave.replace(8, 4, "AVI ");
        QTest::newRow("not WAVE") << notWave << int(K::InvalidHeader) << invalid;
        QByteArray nonAscii = good;
        nonAscii[0] = char(0xd2);
        QTest::newRow("non-ASCII id") << nonAscii << int(K::InvalidHeader) << invalid;

        QByteArray floatFile = good;
        put16(floatFile, 20, 3);
        QTest::newRow("float format") << floatFile << int(K::UnsupportedFormat) << QStringLiteral("Unsupported format: not PCM");
        // the format is checked before the chunk walk: a stereo file without data chunk still says "not mono"
        QByteArray stereo = good;
        put16(stereo, 22, 2);
        stereo.replace(36, 4, "junk");
        QTest::newRow("stereo, no data chunk") << stereo << int(K::UnsupportedFormat) << QStringLiteral("Unsupported format: not mono");
        QByteArray eightBit = good;
        put16(eightBit, 34, 8);
        QTest::newRow("8-bit") << eightBit << int(K::UnsupportedFormat) << QStringLiteral("Unsupported format: not 16-bit");

        // chunk walk on damaged sizes must end with an error, never loop or read before the file
        QByteArray noData = good + QByteArray(64, '\0');
        noData.replace(36, 4, "LIST");
        put32(noData, 40, 8);
        noData.replace(52, 4, "junk");
        QTest::newRow("no data chunk") << noData << int(K::InvalidHeader) << invalid;
        QByteArray negative = noData;
        // Added to the 8-byte chunk header, -8 gives a step of zero, so a walk trusting it would
        // stay at offset 36 forever.
        put32(negative, 40, -8);
        QTest::newRow("negative chunk size") << negative << int(K::InvalidHeader) << invalid;
        QByteArray minusOne = noData;
        put32(minusOne, 40, -1);
        QTest::newRow("chunk size -1") << minusOne << int(K::InvalidHeader) << invalid;
        QByteArray huge = noData;
        // Adding this size to the chunk's position overflows 32-bit signed arithmetic.
        put32(huge, 40, std::numeric_limits<qint32>::max());
        QTest::newRow("huge chunk size") << huge << int(K::InvalidHeader) << invalid;
    }

    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QString, description);
        const QString path = write(QStringLiteral("damaged.wav"), bytes);
        // Without this check a failed write would show up as a missing-file error instead of the
        // expected kind.
        QVERIFY(!path.isEmpty());
        WavDecoder::Error error;
        QVERIFY(!WavDecoder::decode(path, &error));
        QCOMPARE(int(error.kind), kind);
        QCOMPARE(error.description(), description);
        // The sample count is optional here, and inspecting must fail with the same message as
        // decoding.
        QVERIFY(!WavDecoder::inspect(path, nullptr, &error));
        QCOMPARE(error.description(), description);
    }

    void readableOddFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("headerSize");
        QTest::addColumn<int>("samples");

        const QByteArray good = WavEncoder::encode({0.25f, -0.25f, 0.5f}, 48000);
        QTest::newRow("one sample") << WavEncoder::encode({0.5f}, 48000) << qint64(44) << 1;
        // The inserted chunk takes 8 + 26 = 34 bytes, moving the data id from 36 to 70 and the
        // first sample to 78. Its size field starts as zeros and is filled in on the next line.
        QByteArray withList = good.left(36) + QByteArray("LIST") + QByteArray(4, '\0') + QByteArray(26, 'x') + good.mid(36);
        put32(withList, 40, 26);
        QTest::newRow("LIST chunk before data") << withList << qint64(78) << 3;
        // The header still holds the sizes of an empty recording although 6 bytes of samples
        // follow. A data size of 0 is then read as everything up to the end of the file, giving 3
        // samples.
        QByteArray neverFinalized = good;
        put32(neverFinalized, 4, 36);
        put32(neverFinalized, 40, 0);
        QTest::newRow("sizes never filled in") << neverFinalized << qint64(44) << 3;
        QByteArray sizeTooLarge = good;
        // The claimed 100000 bytes are cut to the 6 present.
        put32(sizeTooLarge, 40, 100000);
        QTest::newRow("data size beyond the file") << sizeTooLarge << qint64(44) << 3;
        // Half a sample at the end is left out and does not make the file unreadable.
        QTest::newRow("trailing odd byte") << good + QByteArray(1, '\x7f') << qint64(44) << 3;
        // The rate is accepted as it stands and the samples are not resampled: two go in, two come
        // out.
        QTest::newRow("other sample rate") << WavEncoder::encode({0.1f, 0.2f}, 16000) << qint64(44) << 2;
    }

    void readableOddFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, headerSize);
        QFETCH(int, samples);
        const auto header = WavDecoder::parseHeader(bytes);
        QVERIFY(header);
        // The header size is the offset of the first sample, so it grows with chunks placed before
        // the data.
        QCOMPARE(header->headerSize, headerSize);
        const auto decoded = WavDecoder::decode(write(QStringLiteral("odd.wav"), bytes));
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), samples);
    }

    void missingFile()
    {
        WavDecoder::Error error;
        QVERIFY(!WavDecoder::decode(m_dir.filePath("nope.wav"), &error));
        // A missing file has its own kind, so callers can tell it from a damaged one.
        QCOMPARE(error.kind, WavDecoder::Error::Kind::FileNotFound);
        QCOMPARE(error.description(), QStringLiteral("Audio file not found"));
    }
};

QTEST_GUILESS_MAIN(TstWav)
#include "tst_wav.moc"
