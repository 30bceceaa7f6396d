/*
 * Checks which settings program is started for each settings page, and with which argument. Each
 * row fills a temporary directory with recording programs for those said to be installed and makes
 * it the whole PATH, so programs of the machine itself are not found there. The launcher is then
 * called once and the records show what ran. cleanup() puts PATH back after each row.
 */
#include "PermissionsTestSupport.h"
#include "SystemSettingsLauncher.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using PermissionsTest::recordedRuns;
using PermissionsTest::writeRecordingProgram;

namespace {

// Also the list of programs checked for not having run, so a program missing here could be started
// wrongly without the test noticing.
const QStringList kKnownPrograms {QStringLiteral("gnome-control-center"), QStringLiteral("pavucontrol"),
                                  QStringLiteral("systemsettings"), QStringLiteral("systemsettings5"),
                                  QStringLiteral("xfce4-keyboard-settings")};

// Any name other than the first two opens the accessibility page, so a misspelt page in a row
// would test that one.
bool openPage(const QString &page)
{
    if (page == QLatin1String("microphone"))
        return SystemSettingsLauncher::openMicrophoneSettings();
    if (page == QLatin1String("screenRecording"))
        return SystemSettingsLauncher::openScreenRecordingSettings();
    return SystemSettingsLauncher::openAccessibilitySettings();
}

} // namespace

class TestSystemSettingsLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_path = qgetenv("PATH");
    }

    void cleanup() { qputenv("PATH", m_path); }

    void opensFirstInstalledProgram_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("expectedProgram");
        QTest::addColumn<QString>("expectedArguments");

        const QString all = kKnownPrograms.join(QLatin1Char(','));
        QTest::newRow("GNOME first for the microphone") << kKnownPrograms << "microphone" << "gnome-control-center" << "sound";
        // With both installed, the mixer is preferred to the Plasma settings for sound.
        QTest::newRow("pavucontrol input page") << QStringList {"pavucontrol", "systemsettings"} << "microphone" << "pavucontrol" << "--tab=4";
        QTest::newRow("pavucontrol output page") << QStringList {"pavucontrol"} << "screenRecording" << "pavucontrol" << "--tab=3";
        QTest::newRow("Plasma sound") << QStringList {"systemsettings"} << "screenRecording" << "systemsettings" << "kcm_pulseaudio";
        QTest::newRow("GNOME keyboard") << kKnownPrograms << "accessibility" << "gnome-control-center" << "keyboard";
        // pavucontrol is present but passed over, as it is no use for the keyboard.
        QTest::newRow("Plasma keyboard, no sound mixer used") << QStringList {"pavucontrol", "systemsettings5"} << "accessibility"
                                                              << "systemsettings5" << "kcm_keyboard";
        // An empty program means that the call must return false and start nothing.
        QTest::newRow("nothing for the keyboard") << QStringList {"pavucontrol"} << "accessibility" << "" << "";
        QTest::newRow("nothing installed") << QStringList {} << "microphone" << "" << "";
    }

    void opensFirstInstalledProgram()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, page);
        QFETCH(QString, expectedProgram);
        QFETCH(QString, expectedArguments);

        QTemporaryDir bin;
        for (const QString &program : installed)
            QVERIFY(writeRecordingProgram(bin.path(), program));
        qputenv("PATH", bin.path().toUtf8());

        // Must be registered before the call. It also makes the warning compulsory, since Qt Test
        // fails a test whose expected message never arrives.
        if (expectedProgram.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to open System Settings.*No settings program")));
        const bool opened = openPage(page);

        QCOMPARE(opened, !expectedProgram.isEmpty());
        // The program records its run from its own process, so the check is repeated for a while.
        // The one-element list also rules out a second run recorded by then.
        if (opened)
            QTRY_COMPARE(recordedRuns(bin.path(), expectedProgram), QStringList {expectedArguments});
        // Started once, and no other program besides it.
        QTest::qWait(100);
        for (const QString &program : kKnownPrograms) {
            // With no expected program the names never match, so all known programs are checked.
            if (program != expectedProgram)
                QVERIFY2(recordedRuns(bin.path(), program).isEmpty(), qPrintable(program));
        }
    }

private:
    QByteArray m_path;
};

QTEST_GUILESS_MAIN(TestSystemSettingsLauncher)
#include "tst_systemsettingslauncher.moc"
