/*
 * Checks how ModernPermissionService derives its states from its surroundings: the devices of a
 * private PulseAudio server, the display variables, and a grant date kept in the settings. Each
 * test or data row starts with new settings in a temporary directory, installed as the shared
 * instance, then arranges devices or variables, creates a service and compares what it reports.
 * cleanup() unloads the devices and puts back PATH and the shared settings. Other environment
 * variables are restored by the test that changes them, before its next check can end it early.
 */
#include "ModernPermissionService.h"
#include "PermissionsTestSupport.h"
#include "SettingsManager.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using PermissionsTest::PrivatePulseServer;
using PermissionsTest::recordedRuns;
using PermissionsTest::waitFor;
using PermissionsTest::writeRecordingProgram;

// Data columns store their values by meta type, which is how addColumn() and QFETCH can carry this
// enum.
Q_DECLARE_METATYPE(PermissionState)

namespace {

// Taken from the service itself, so the tests read and write the very settings entry that it uses.
const QString kReauthKey = QString::fromLatin1(ModernPermissionService::monthlyReauthKey);

} // namespace

/**
 * The audio states are checked against a PulseAudio server of the test's own, whose devices each
 * row sets up with pactl; accessibility against the session's Xvfb.
 */
class TestModernPermissionService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // One server serves the whole class. The devices on it change from row to row.
        m_pulse = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_pulse->isRunning(), "a private PulseAudio server is needed");
        m_path = qgetenv("PATH");
    }

    void init()
    {
        m_settingsDir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<SettingsManager>(m_settingsDir->filePath(QStringLiteral("settings.json")));
        // Only a plain pointer is handed over, and m_settings keeps ownership. The tests can
        // therefore look at the same object in which the service saves its date.
        SettingsManager::setShared(m_settings.get());
    }

    void cleanup()
    {
        // Runs after a failed test too, so a device loaded by one row is not seen by the next. The
        // list is cleared afterwards, or the following cleanup would unload the same indexes
        // again.
        for (int module : std::as_const(m_modules))
            m_pulse->unloadModule(module);
        m_modules.clear();
        qputenv("PATH", m_path);
        // Must happen before the next init(), which destroys the old SettingsManager when it
        // assigns a new one. The shared pointer would otherwise refer to a dead object in between.
        SettingsManager::setShared(nullptr);
    }

    void cleanupTestCase() { m_pulse.reset(); }

    void audioStatesFollowTheDevices_data()
    {
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<PermissionState>("microphone");
        QTest::addColumn<PermissionState>("screenRecording");

        const QString sink = QStringLiteral("module-null-sink sink_name=test_speaker");
        const QString source = QStringLiteral("module-null-source source_name=test_mic");
        // A server that answers but has no devices gives Denied. Unknown is kept for a server that
        // gives no answer, see unreachableServerLeavesAudioUnknown().
        QTest::newRow("no devices") << QStringList {} << PermissionState::Denied << PermissionState::Denied;
        QTest::newRow("microphone only") << QStringList {source} << PermissionState::Granted << PermissionState::Denied;
        // The speaker's monitor is a source, but not a microphone.
        QTest::newRow("speaker only") << QStringList {sink} << PermissionState::Denied << PermissionState::Granted;
        QTest::newRow("both") << QStringList {sink, source} << PermissionState::Granted << PermissionState::Granted;
    }

    void audioStatesFollowTheDevices()
    {
        QFETCH(QStringList, modules);
        QFETCH(PermissionState, microphone);
        QFETCH(PermissionState, screenRecording);
        for (const QString &module : modules)
            QVERIFY(load(module));

        ModernPermissionService service;
        // Creating the service checks nothing by itself: until a check is asked for, the status
        // equals a default one.
        QCOMPARE(service.status(), PermissionStatus {});
        QSignalSpy statusChanges(&service, &ModernPermissionService::statusChanged);
        const auto recording = service.checkAllPermissionsForRecording();
        // The check is asynchronous, so it must already count as running when the call returns,
        // before the event loop has had a turn.
        QVERIFY(service.isCheckingPermissions());
        QVERIFY(waitFor(recording));

        QCOMPARE(service.status().microphone, microphone);
        QCOMPARE(service.status().screenRecording, screenRecording);
        // a side that is missing is said to be missing, not refused
        QCOMPARE(service.noInputDevice(), microphone == PermissionState::Denied);
        QCOMPARE(service.noOutputDevice(), screenRecording == PermissionState::Denied);
        // One signal for the whole check: both audio states are published together, not one after
        // the other.
        QCOMPARE(statusChanges.count(), 1);
        QVERIFY(!service.isCheckingPermissions());
        QCOMPARE(recording.result().microphone, microphone == PermissionState::Granted);
        QCOMPARE(recording.result().screenRecording, screenRecording == PermissionState::Granted);
        QCOMPARE(service.status().allCoreGranted(), microphone == PermissionState::Granted && screenRecording == PermissionState::Granted);
        // Only a check that finds the system audio records the grant date.
        QCOMPARE(m_settings->value(kReauthKey).isValid(), screenRecording == PermissionState::Granted);
        // The system audio alone decides this. In the "speaker only" row the date is saved and no
        // renewal is needed, although allCoreGranted() is false; in "microphone only" it is the
        // other way round for the date.
        QCOMPARE(service.monthlyReauthorizationNeeded(), screenRecording != PermissionState::Granted);
    }

    void unloadingTheMicrophoneIsSeenByTheNextCheck()
    {
        QVERIFY(load(QStringLiteral("module-null-sink sink_name=test_speaker")));
        // Loaded without load(), because the test needs the index to unload the module itself. In
        // m_modules the index would be unloaded a second time by cleanup().
        const int mic = m_pulse->loadModule({QStringLiteral("module-null-source"), QStringLiteral("source_name=test_mic")});
        QVERIFY(mic >= 0);
        ModernPermissionService service;
        QVERIFY(waitFor(service.silentPermissionCheck()));
        QCOMPARE(service.status().microphone, PermissionState::Granted);

        QVERIFY(m_pulse->unloadModule(mic));
        QVERIFY(waitFor(service.silentPermissionCheck()));
        // The same service object is used again, so this shows that a check asks the server anew
        // instead of keeping its earlier answer.
        QCOMPARE(service.status().microphone, PermissionState::Denied);
        QCOMPARE(service.status().screenRecording, PermissionState::Granted);
    }

    void unreachableServerLeavesAudioUnknown()
    {
        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/quilm-test/native");
        ModernPermissionService service;
        const bool finished = waitFor(service.silentPermissionCheck());
        // Restored before the first QVERIFY, since a failing one returns from the test and would
        // leave the later tests with the dead address.
        qputenv("PULSE_SERVER", server);

        QVERIFY(finished);
        QCOMPARE(service.status().microphone, PermissionState::Unknown);
        QCOMPARE(service.status().screenRecording, PermissionState::Unknown);
        // Without an answer nothing is known about the devices, so neither side may be reported as
        // missing.
        QVERIFY(!service.noInputDevice() && !service.noOutputDevice());
    }

    void requestOpensSoundSettingsOnlyWhenMissing_data()
    {
        QTest::addColumn<bool>("microphonePresent");
        QTest::newRow("missing") << false;
        QTest::newRow("present") << true;
    }

    void requestOpensSoundSettingsOnlyWhenMissing()
    {
        QFETCH(bool, microphonePresent);
        if (microphonePresent)
            QVERIFY(load(QStringLiteral("module-null-source source_name=test_mic")));
        QTemporaryDir bin;
        QVERIFY(writeRecordingProgram(bin.path(), QStringLiteral("pavucontrol")));
        // Replaces PATH entirely, so the recording pavucontrol is the one program a search of PATH
        // can find. cleanup() restores it.
        qputenv("PATH", bin.path().toUtf8());

        ModernPermissionService service;
        QList<PermissionState> seen;
        // Notes the state at the moment of each signal, because the intermediate Requesting is
        // gone by the time the future has finished.
        connect(&service, &ModernPermissionService::statusChanged, this, [&] { seen << service.status().microphone; });
        const auto granted = service.requestMicrophoneAccess();
        QVERIFY(waitFor(granted));

        QCOMPARE(granted.result(), microphonePresent);
        const PermissionState answer = microphonePresent ? PermissionState::Granted : PermissionState::Denied;
        // Comparing the whole list also fixes the order and the number of signals: first
        // Requesting, then the answer, and nothing more.
        QCOMPARE(seen, (QList<PermissionState> {PermissionState::Requesting, answer}));
        if (microphonePresent) {
            // Nothing signals that a program was not started, so a wrongly started one gets 200 ms
            // to leave its record.
            QTest::qWait(200);
            QVERIFY(recordedRuns(bin.path(), QStringLiteral("pavucontrol")).isEmpty());
        } else {
            // The program writes its record in a process of its own, possibly after the future has
            // finished, so the check is repeated until the record appears.
            QTRY_COMPARE(recordedRuns(bin.path(), QStringLiteral("pavucontrol")), QStringList {QStringLiteral("--tab=4")});
        }
    }

    void accessibilityNeedsAnX11Display_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<PermissionState>("expected");
        QTest::addColumn<QString>("explanationMentions");

        // An empty value means that the variable is unset for the row, and an empty last column
        // means that no explanation is expected.
        QTest::newRow("session X server") << qgetenv("DISPLAY") << QByteArray() << PermissionState::Granted << QString();
        QTest::newRow("Wayland without X") << QByteArray() << QByteArray("wayland-0") << PermissionState::Denied << "Wayland";
        QTest::newRow("no display at all") << QByteArray() << QByteArray() << PermissionState::Denied << "No X11 display";
        QTest::newRow("display not reachable") << QByteArray(":87") << QByteArray() << PermissionState::Denied << "cannot be opened";
    }

    void accessibilityNeedsAnX11Display()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(PermissionState, expected);
        QFETCH(QString, explanationMentions);
        // Without a display the "session X server" row would carry an empty name and still expect
        // Granted. This stops with a clear message instead.
        QVERIFY2(!qgetenv("DISPLAY").isEmpty(), "the test session provides an X display");

        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        // qgetenv() gives an empty result for a missing variable, so treating empty as unset lets
        // the same helper set up the row and restore the saved values.
        const auto setOrUnset = [](const char *name, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        setOrUnset("DISPLAY", display);
        setOrUnset("WAYLAND_DISPLAY", waylandDisplay);
        ModernPermissionService service;
        const bool finished = waitFor(service.silentPermissionCheck());
        // Restored before the result is checked, so a failure here does not leave the other tests
        // without their display.
        setOrUnset("DISPLAY", savedDisplay);
        setOrUnset("WAYLAND_DISPLAY", savedWayland);

        QVERIFY(finished);
        QCOMPARE(service.status().accessibility, expected);
        if (explanationMentions.isEmpty())
            QVERIFY(service.accessibilityExplanation().isEmpty());
        else
            QVERIFY2(service.accessibilityExplanation().contains(explanationMentions), qPrintable(service.accessibilityExplanation()));
    }

    void monthlyReauthorizationFromStoredDate_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("needed");

        const QDateTime now = QDateTime::currentDateTime();
        QTest::newRow("never confirmed") << QVariant() << true;
        // Text that does not parse as a date counts like no date at all: renewal is needed and
        // lastAuthorizationDate() is empty.
        QTest::newRow("not a date") << QVariant(QStringLiteral("yesterday")) << true;
        // The extra minute puts the age just below 29 days, well inside the limit.
        QTest::newRow("29 days") << QVariant(now.addDays(-29).addSecs(60).toString(Qt::ISODateWithMs)) << false;
        // The age is 30 days when the row is made and slightly more when it is checked, so 30 full
        // days must already count as due.
        QTest::newRow("30 days") << QVariant(now.addDays(-30).toString(Qt::ISODateWithMs)) << true;
    }

    void monthlyReauthorizationFromStoredDate()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, needed);
        // An invalid variant is not written, which leaves the entry missing as on a first start.
        if (stored.isValid())
            m_settings->setValue(kReauthKey, stored);

        ModernPermissionService service;
        QCOMPARE(service.monthlyReauthorizationNeeded(), needed);
        QCOMPARE(service.lastAuthorizationDate().has_value(), stored.isValid() && stored.toString() != QLatin1String("yesterday"));
    }

    void grantedCheckRewritesTheDate()
    {
        QVERIFY(load(QStringLiteral("module-null-sink sink_name=test_speaker")));
        const QDateTime old = QDateTime::currentDateTime().addDays(-40);
        m_settings->setValue(kReauthKey, old.toString(Qt::ISODateWithMs));
        ModernPermissionService service;
        // Confirms the starting point: 40 days is past the limit, so the change seen after the
        // check must come from the check.
        QVERIFY(service.monthlyReauthorizationNeeded());

        const auto state = service.checkScreenRecordingStatus();
        QVERIFY(waitFor(state));
        QCOMPARE(state.result(), PermissionState::Granted);
        QCOMPARE(service.status().screenRecording, PermissionState::Unknown);  // the probe alone publishes nothing
        QVERIFY(!service.monthlyReauthorizationNeeded());
        const QDateTime saved = QDateTime::fromString(m_settings->value(kReauthKey).toString(), Qt::ISODateWithMs);
        // Allows a minute for a slow run, while the old date, 40 days back, would be far outside
        // it.
        QVERIFY(qAbs(saved.secsTo(QDateTime::currentDateTime())) < 60);
        // The stored text keeps milliseconds, so the date read back can equal the one the service
        // holds.
        QCOMPARE(service.lastAuthorizationDateValue(), saved);
    }

private:
    // Returns false instead of failing the test itself, so callers have to wrap it in QVERIFY to
    // stop the test. Loaded modules are remembered for cleanup().
    bool load(const QString &moduleLine)
    {
        // "module-null-sink sink_name=test_speaker" becomes the two arguments "module-null-sink"
        // and "sink_name=test_speaker". An argument containing a space would be torn apart.
        const int index = m_pulse->loadModule(moduleLine.split(QLatin1Char(' ')));
        if (index < 0)
            return false;
        m_modules << index;
        return true;
    }

    std::unique_ptr<PrivatePulseServer> m_pulse;
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    // Declared after the directory, so at the end it is destroyed first, while its directory still
    // exists.
    std::unique_ptr<SettingsManager> m_settings;
    QList<int> m_modules;
    QByteArray m_path;
};

QTEST_GUILESS_MAIN(TestModernPermissionService)
#include "tst_modernpermissionservice.moc"
