/*
 * Checks that InputAccessProbe can use the session's X display and that it gives the same outcome
 * when repeated, one call after another or several at once on pool threads.
 */
#include "TestSupport.h"
#include "InputAccessProbe.h"

#include <QtConcurrent>
#include <QtTest>

class TstInputAccessProbe : public QObject
{
    Q_OBJECT

private slots:
    void sessionDisplayHasInputAccess()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QUILM_SKIP_OUTSIDE_SESSION("needs the X display of the test session");
        QVERIFY2(InputAccessProbe::probe().available(), qPrintable(InputAccessProbe::probe().explanation));
    }

    void sequentialProbesAgree()
    {
        // The first probe sets the expectation, so the test is about agreement and holds whether
        // or not a display is present.
        const InputAccessProbe::Outcome expected = InputAccessProbe::probe().outcome;
        for (int i = 0; i < 32; ++i) {
            const InputAccessProbe::Result r = InputAccessProbe::probe();
            QVERIFY2(r.outcome == expected, qPrintable(QStringLiteral("probe %1: %2").arg(i).arg(r.explanation)));
        }
    }

    void concurrentProbesAgree()
    {
        // permission checks run on pool threads; several at once must neither crash nor disagree
        const InputAccessProbe::Outcome expected = InputAccessProbe::probe().outcome;
        // The values are not used: the 32 entries only set the number of calls.
        const QList<int> runs(32, 0);
        const QList<int> outcomes = QtConcurrent::blockingMapped(runs, [](int) { return int(InputAccessProbe::probe().outcome); });
        // Compared here in the test's own thread, after blockingMapped() has waited for all the
        // calls.
        for (int outcome : outcomes)
            QCOMPARE(outcome, int(expected));
    }
};

QTEST_GUILESS_MAIN(TstInputAccessProbe)
#include "tst_inputaccessprobe.moc"
