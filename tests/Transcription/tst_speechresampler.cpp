/*
 * Measures the 48 kHz to 16 kHz speech resampler with pure tones. tone() makes the input,
 * innerRms() its strength, and the ratio of output to input is the gain: close to 1 in the speech
 * band, close to 0 above 8 kHz, the highest frequency that 16 kHz audio can hold.
 */
#include "AudioResampler.h"
#include "SpeechResampler.h"

#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

QVector<float> tone(double hz, double seconds = 1.0)
{
    QVector<float> v(qsizetype(48000 * seconds));
    for (qsizetype i = 0; i < v.size(); ++i)
        v[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * hz * double(i) / 48000.0));
    return v;
}

// RMS away from the edges, where the filter runs into the zero padding.
double innerRms(const QVector<float> &v)
{
    double sum = 0.0;
    qsizetype count = 0;
    // Skips 200 samples at each end, so the input needs more than 400; with fewer, count stays 0
    // and the division gives no usable number.
    for (qsizetype i = 200; i < v.size() - 200; ++i, ++count)
        sum += double(v[i]) * double(v[i]);
    return std::sqrt(sum / double(count));
}

} // namespace

class TestSpeechResampler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void lengths()
    {
        QVERIFY(SpeechResampler::downsample48kTo16k({}).isEmpty());
        QVERIFY(SpeechResampler::downsample48kTo16k({0.1f, 0.2f}).isEmpty());
        // Three input samples make one output sample and a remainder is dropped: 48001 / 3 gives
        // 16000, and the two samples above give none.
        QCOMPARE(SpeechResampler::downsample48kTo16k(QVector<float>(48001)).size(), 16000);
    }

    void speechBandPassesAndHighBandDoesNotFoldBack_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("minGain");
        QTest::addColumn<double>("maxGain");
        QTest::newRow("300 Hz kept") << 300.0 << 0.98 << 1.02;
        QTest::newRow("3 kHz kept") << 3000.0 << 0.98 << 1.02;
        QTest::newRow("6 kHz kept") << 6000.0 << 0.95 << 1.02;
        QTest::newRow("12 kHz removed") << 12000.0 << 0.0 << 0.01; // would fold to 4 kHz
        QTest::newRow("15 kHz removed") << 15000.0 << 0.0 << 0.01;
    }
    void speechBandPassesAndHighBandDoesNotFoldBack()
    {
        QFETCH(double, hz);
        QFETCH(double, minGain);
        QFETCH(double, maxGain);
        const QVector<float> in = tone(hz);
        // RMS does not depend on the number of samples, so the two rates can be compared directly.
        const double gain = innerRms(SpeechResampler::downsample48kTo16k(in)) / innerRms(in);
        QVERIFY2(gain >= minGain && gain <= maxGain, qPrintable(QString::number(gain)));
        if (hz > 8000.0) // the live path's linear interpolation lets it through as an alias
            QVERIFY(innerRms(AudioResampler::resample48kTo16k(in)) / innerRms(in) > 0.5);
    }
};

QTEST_GUILESS_MAIN(TestSpeechResampler)
#include "tst_speechresampler.moc"
