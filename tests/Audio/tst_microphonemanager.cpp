// The input-device list and the user's choice, against the session's real audio server.

#include "TestSupport.h"
#include "AudioServer.h"
#include "MicrophoneManager.h"
#include "SettingsManager.h"
#include "tst_capture_support.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace CaptureTest;

// Every test gets its own settings and manager from init(), but the audio server is shared by the
// whole run. A module loaded there outlives the manager, so its handle has to go into m_modules
// for cleanup() to remove it.
class TestMicrophoneManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsInputsWithTheirDefault();
    void chosenDeviceUnpluggedAndBack();
    void selectingNothingClearsTheChoice();
    void restoreSavedMicrophone_data();
    void restoreSavedMicrophone();
    void defaultChangeMovesTheFlag();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<MicrophoneManager> m_manager;
    // Handles of the virtual microphones still loaded; cleanup() unloads them even when a test
    // stops halfway.
    QList<int> m_modules;
};

void TestMicrophoneManager::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // A null result means that pactl failed, which is taken as having no server to test against.
    if (pactl({QStringLiteral("info")}).isNull())
        QUILM_SKIP_OUTSIDE_SESSION("no audio server: run inside scripts/session");
}

void TestMicrophoneManager::init()
{
    // The file is named after the test function, not the data row, so the rows of
    // restoreSavedMicrophone() share one file and that test has to set the stored choice itself.
    m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings-%1.json").arg(QTest::currentTestFunction())));
    // The manager is given no settings object, yet its choices are checked in m_settings: they get
    // there through this shared pointer.
    SettingsManager::setShared(m_settings.get());
    m_manager = std::make_unique<MicrophoneManager>(&AudioServer::shared());
    // The device list fills in some time after construction. Tests read virt_mic without checking
    // for it, so they may start only once it is listed.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->device(QStringLiteral("virt_mic")).has_value(), 15000);
}

// Puts the server back before letting go of the manager, because the manager is what shows that
// the changes have arrived. The shared pointer is cleared before the settings it points to are
// destroyed.
void TestMicrophoneManager::cleanup()
{
    for (int module : std::as_const(m_modules))
        unloadModule(module);
    m_modules.clear();
    // defaultChangeMovesTheFlag() leaves another source as the default, and the tests expect
    // virt_mic in that place.
    pactl({QStringLiteral("set-default-source"), QStringLiteral("virt_mic")});
    // The next test starts from the session's own devices only.
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(m_manager->availableMicrophones().cbegin(), m_manager->availableMicrophones().cend(),
                                          [](const MicrophoneDevice &device) { return device.id.startsWith(QStringLiteral("quilm_")); }),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->getDefaultDevice() && m_manager->getDefaultDevice()->id == QStringLiteral("virt_mic"), 10000);
    m_manager.reset();
    SettingsManager::setShared(nullptr);
    m_settings.reset();
}

void TestMicrophoneManager::listsInputsWithTheirDefault()
{
    const QList<MicrophoneDevice> devices = m_manager->availableMicrophones();
    // The server offers a ".monitor" source for each output, which records what is being played.
    // Those must be filtered out of the list of microphones.
    for (const MicrophoneDevice &device : devices)
        QVERIFY2(!device.id.endsWith(QStringLiteral(".monitor")), qPrintable(device.id + QStringLiteral(" is an output monitor")));
    const std::optional<MicrophoneDevice> mic = m_manager->device(QStringLiteral("virt_mic"));
    QCOMPARE(mic->name, QStringLiteral("VirtMic"));
    QVERIFY(mic->isDefault);
    QCOMPARE(m_manager->getDefaultDevice()->id, QStringLiteral("virt_mic"));
    QCOMPARE(std::count_if(devices.cbegin(), devices.cend(), [](const MicrophoneDevice &d) { return d.isDefault; }), 1);
    // Nothing is current until a capture start restores the choice.
    QVERIFY(!m_manager->currentMicrophone());
    // Equality is by id alone.
    MicrophoneDevice renamed = *mic;
    renamed.deviceID += 100;
    renamed.name = QStringLiteral("other");
    QCOMPARE(renamed, *mic);
}

// Unplugging changes the current microphone but not the stored choice. That difference is what
// lets the device become current again when it returns, with no second call to selectMicrophone().
void TestMicrophoneManager::chosenDeviceUnpluggedAndBack()
{
    int disconnected = 0;
    m_manager->onDeviceDisconnected = [&disconnected] { ++disconnected; };
    m_modules << loadRemapMicrophone(QStringLiteral("quilm_usb_mic"), QStringLiteral("UsbMic"));
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->device(QStringLiteral("quilm_usb_mic")).has_value(), 10000);
    m_manager->selectMicrophone(m_manager->device(QStringLiteral("quilm_usb_mic")));
    QCOMPARE(m_settings->selectedMicrophoneUID(), std::optional<QString>(QStringLiteral("quilm_usb_mic")));

    // The handle leaves m_modules before the unload, so cleanup() does not try to unload the same
    // module again.
    QVERIFY(unloadModule(m_modules.takeLast()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->device(QStringLiteral("quilm_usb_mic")).has_value(), 10000);
    // Read without waiting: once the device has left the list, the fallback to the default must
    // already have happened.
    QCOMPARE(m_manager->currentMicrophone()->id, QStringLiteral("virt_mic"));
    QCOMPARE(disconnected, 1);
    QCOMPARE(m_settings->selectedMicrophoneUID(), std::optional<QString>(QStringLiteral("quilm_usb_mic")));

    // The new module uses the same source name and so yields the same id, which matches the stored
    // choice.
    m_modules << loadRemapMicrophone(QStringLiteral("quilm_usb_mic"), QStringLiteral("UsbMic"));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->currentMicrophone()->id, QStringLiteral("quilm_usb_mic"), 10000);
    // Still 1, since a return is not reported as a disconnection.
    QCOMPARE(disconnected, 1);
}

// Clearing leaves no current microphone at all; it does not fall back to the default, as
// restoreSavedMicrophone() does when nothing is stored.
void TestMicrophoneManager::selectingNothingClearsTheChoice()
{
    m_manager->selectMicrophone(m_manager->device(QStringLiteral("virt_mic")));
    QVERIFY(m_settings->selectedMicrophoneUID().has_value());
    m_manager->selectMicrophone(std::nullopt);
    QVERIFY(!m_settings->selectedMicrophoneUID().has_value());
    QVERIFY(!m_manager->currentMicrophone().has_value());
}

void TestMicrophoneManager::restoreSavedMicrophone_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<bool>("plugExtra");
    QTest::addColumn<QString>("expected");
    QTest::newRow("saved device present") << QStringLiteral("quilm_extra_mic") << true << QStringLiteral("quilm_extra_mic");
    // The default stands in for the missing device, while the stored id is expected to stay
    // quilm_extra_mic.
    QTest::newRow("saved device absent") << QStringLiteral("quilm_extra_mic") << false << QStringLiteral("virt_mic");
    // The extra microphone is plugged in here to show that its presence alone does not get it
    // picked.
    QTest::newRow("nothing saved") << QString() << true << QStringLiteral("virt_mic");
}

void TestMicrophoneManager::restoreSavedMicrophone()
{
    QFETCH(QString, saved);
    QFETCH(bool, plugExtra);
    QFETCH(QString, expected);
    if (plugExtra) {
        m_modules << loadRemapMicrophone(QStringLiteral("quilm_extra_mic"), QStringLiteral("ExtraMic"));
        // Restoring is checked straight after the call, so the device has to be in the list
        // beforehand.
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->device(QStringLiteral("quilm_extra_mic")).has_value(), 10000);
    }
    // An empty column stands for no stored choice; value_or() below maps it back for the
    // comparison.
    m_settings->setSelectedMicrophoneUID(saved.isEmpty() ? std::nullopt : std::optional<QString>(saved));
    m_manager->restoreSavedMicrophone();
    QCOMPARE(m_manager->currentMicrophone()->id, expected);
    // Restoring never touches the stored choice.
    QCOMPARE(m_settings->selectedMicrophoneUID().value_or(QString()), saved);
}

// Loading the module only adds a source; the default moves with the explicit pactl call. The flag
// must then appear on the new device and be gone from virt_mic.
void TestMicrophoneManager::defaultChangeMovesTheFlag()
{
    m_modules << loadRemapMicrophone(QStringLiteral("quilm_other_mic"), QStringLiteral("OtherMic"));
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->device(QStringLiteral("quilm_other_mic")).has_value(), 10000);
    QVERIFY(!pactl({QStringLiteral("set-default-source"), QStringLiteral("quilm_other_mic")}).isNull());
    // value_or() lets the polling go on if there is no default for a moment, where reading an
    // empty optional would be undefined.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->getDefaultDevice().value_or(MicrophoneDevice{}).id, QStringLiteral("quilm_other_mic"), 10000);
    QVERIFY(!m_manager->device(QStringLiteral("virt_mic"))->isDefault);
}

QTEST_GUILESS_MAIN(TestMicrophoneManager)
#include "tst_microphonemanager.moc"
