/*
 * Runs the resampler over small inputs whose results can be worked out by hand, with rates that
 * divide evenly, rates that do not, and invalid ones. Going down it picks or blends source
 * samples, going up it interpolates, and an invalid rate gives an empty result and a warning. The
 * predicted output length is held against the real one in each table row, and the fixed-rate
 * shorthands are held against the general path.
 */
#include "AudioResampler.h"

#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <limits>

class TestResampler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void resample_data()
    {
        QTest::addColumn<QVector<float>>("input");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QVector<float>>("expected");
        const QVector<float> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // 10 / 3 is cut to 3 outputs, so sample 9 is left out although it lies on the grid of
        // three.
        QTest::newRow("48k to 16k takes every third sample") << ten << 48000.0 << 16000.0 << QVector<float>{0, 3, 6};
        QTest::newRow("too short to give one sample") << QVector<float>{1, 2} << 48000.0 << 16000.0 << QVector<float>{};
        QTest::newRow("no samples") << QVector<float>{} << 48000.0 << 16000.0 << QVector<float>{};
        // The outputs sit at source positions 0, 1/3, 2/3, 1, 4/3 and 5/3. Past position 1 there
        // is no right-hand neighbour to blend with, so the last value is held.
        QTest::newRow("16k to 48k interpolates and repeats the last")
            << QVector<float>{0, 1} << 16000.0 << 48000.0 << QVector<float>{0, 1.0f / 3, 2.0f / 3, 1, 1, 1};
        // The step is 32 / 48 = 2/3: position 2/3 between 0 and 3 gives 2, and position 10/3 lies
        // past the last sample and gives 9.
        QTest::newRow("32k to 48k (ratio above one half)")
            << QVector<float>{0, 3, 6, 9} << 32000.0 << 48000.0 << QVector<float>{0, 2, 4, 6, 8, 9};
        // 441 * 16000 / 44100 is exactly 160; rounding in the ratio must not make it 159.
        QTest::newRow("44.1k to 16k") << QVector<float>(441, 1.0f) << 44100.0 << 16000.0 << QVector<float>(160, 1.0f);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("zero source rate") << ten << 0.0 << 16000.0 << QVector<float>{};
        QTest::newRow("negative source rate") << ten << -48000.0 << 16000.0 << QVector<float>{};
        // NaN compares false with everything, so a plain "not above zero" rejection written as
        // rate <= 0 would let it through.
        QTest::newRow("NaN source rate") << ten << double(nan) << 16000.0 << QVector<float>{};
        QTest::newRow("infinite target rate") << ten << 48000.0 << inf << QVector<float>{};
        // Equal rates otherwise hand the input back, so validity has to be decided before that
        // shortcut.
        QTest::newRow("equal but invalid rates") << ten << -1.0 << -1.0 << QVector<float>{};
    }
    void resample()
    {
        QFETCH(QVector<float>, input);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QVector<float>, expected);
        // An expected message that does not come fails the test, so it is announced only for rows
        // with a bad rate, and before the call that logs it.
        if (!AudioResampler::isValidRate(from) || !AudioResampler::isValidRate(to))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid sample rate")));
        const QVector<float> output = AudioResampler::resample(input, from, to);
        // The sizes are compared first because the loop below indexes both arrays by the output's
        // size.
        QCOMPARE(output.size(), expected.size());
        for (qsizetype i = 0; i < output.size(); ++i)
            QVERIFY2(std::abs(output[i] - expected[i]) < 1e-6f, qPrintable(QStringLiteral("sample %1: %2").arg(i).arg(output[i])));
        // Has to hold for the invalid rates too, where the predicted length is 0.
        QCOMPARE(AudioResampler::expectedOutputLength(input.size(), from, to), expected.size());
    }

    void equalRatesReturnTheInputItself()
    {
        const QVector<float> input{0.1f, 0.2f, 0.3f};
        const QVector<float> output = AudioResampler::resample(input, 16000.0, 16000.0);
        // constData() does not detach, so equal pointers prove that both vectors use one buffer.
        QCOMPARE(output.constData(), input.constData()); // shared, not copied
        QVERIFY(!AudioResampler::needsResampling(16000.0));
        QVERIFY(AudioResampler::needsResampling(48000.0));
    }

    void fixedShorthands_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<bool>("from44k");
        QTest::newRow("48k, one second") << qsizetype(48000) << false;
        // 1025 / 3 leaves a remainder of 2, so both paths must drop the incomplete group and give
        // 341 samples.
        QTest::newRow("48k, odd length") << qsizetype(1025) << false;
        QTest::newRow("44.1k, one second") << qsizetype(44100) << true;
    }
    void fixedShorthands()
    {
        // The shorthands agree with the general resampler on the decimation they stand for.
        QFETCH(qsizetype, count);
        QFETCH(bool, from44k);
        QVector<float> input(count);
        // Neighbouring samples differ by up to 0.01, so reading one sample off would far exceed
        // the 1e-5 allowed below.
        for (qsizetype i = 0; i < count; ++i)
            input[i] = std::sin(0.01f * static_cast<float>(i));
        const QVector<float> shorthand = from44k ? AudioResampler::resample44kTo16k(input) : AudioResampler::resample48kTo16k(input);
        const QVector<float> general = AudioResampler::resampleForWhisper(input, from44k ? 44100.0 : 48000.0);
        QCOMPARE(shorthand.size(), general.size());
        for (qsizetype i = 0; i < general.size(); ++i)
            QVERIFY(std::abs(shorthand[i] - general[i]) < 1e-5f);
        QVERIFY(AudioResampler::resample48kTo16k({}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestResampler)
#include "tst_resampler.moc"
