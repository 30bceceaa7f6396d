// The microphone picker: its model over the real device list, its icon rule and its view.

#include "TestSupport.h"
#include "AudioServer.h"
#include "MicrophoneManager.h"
#include "MicrophoneSelectorModel.h"
#include "SettingsManager.h"
#include "tst_capture_support.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace CaptureTest;

// All tests share one settings object, manager and model, so a test that changes the selection has
// to return it to the system default entry. The icon rule and the view test also run without an
// audio server; the other two skip themselves.
class TestMicrophoneSelector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void deviceIcon_data();
    void deviceIcon();
    void entriesAndChoice();
    void viewFollowsTheModel();
    void entriesShowTheirIcons();

private:
    // Position of the entry with this id, or -1 if it is not listed.
    int row(const QString &uid) const;

    // Members are destroyed in reverse order, so the model goes before the manager it points to,
    // and the settings before the directory holding their file.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<MicrophoneManager> m_manager;
    std::unique_ptr<MicrophoneSelectorModel> m_model;
};

// Makes no check for a server, since a skip here would also drop the tests that can do without
// one.
void TestMicrophoneSelector::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
    SettingsManager::setShared(m_settings.get());
    m_manager = std::make_unique<MicrophoneManager>(&AudioServer::shared());
    m_model = std::make_unique<MicrophoneSelectorModel>(m_manager.get());
}

// The model holds a plain pointer to the manager and so goes first. The shared pointer is
// withdrawn while m_settings is still alive; the settings themselves go with the test object.
void TestMicrophoneSelector::cleanupTestCase()
{
    m_model.reset();
    m_manager.reset();
    SettingsManager::setShared(nullptr);
}

int TestMicrophoneSelector::row(const QString &uid) const
{
    for (int i = 0; i < m_model->rowCount(); ++i) {
        if (m_model->index(i).data(MicrophoneSelectorModel::UidRole).toString() == uid)
            return i;
    }
    return -1;
}

void TestMicrophoneSelector::deviceIcon_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("symbol");
    // Keywords match in any case, here and in "MacBook" and "AirPods" below.
    QTest::newRow("usb in capitals") << "Blue Yeti USB Microphone" << "mic.fill";
    QTest::newRow("external") << "External Microphone" << "mic.fill";
    QTest::newRow("macbook mixed case") << "MacBook Pro Microphone" << "laptopcomputer";
    QTest::newRow("built-in") << "Built-in Audio Analog Stereo" << "laptopcomputer";
    QTest::newRow("airpods") << "AirPods Pro" << "airpodspro";
    QTest::newRow("beats") << "Beats Studio" << "airpodspro";
    // This name holds keywords of two groups, so the row fixes their precedence: bluetooth is
    // decided before usb.
    QTest::newRow("bluetooth wins over usb") << "Bluetooth USB dongle" << "airpodspro";
    // The plain symbol is the fallback when no keyword is found, and an empty name gets it too.
    QTest::newRow("no keyword") << "VirtMic" << "mic";
    QTest::newRow("empty") << "" << "mic";
}

void TestMicrophoneSelector::deviceIcon()
{
    QFETCH(QString, name);
    QFETCH(QString, symbol);
    QCOMPARE(MicrophoneSelectorModel::deviceIcon(name), symbol);
}

// Row 0 is the system default entry and the devices follow from row 1. Choosing a device stores
// its id, choosing row 0 clears the stored id, and the selected index is expected to agree each
// time.
void TestMicrophoneSelector::entriesAndChoice()
{
    if (pactl({QStringLiteral("info")}).isNull())
        QUILM_SKIP_OUTSIDE_SESSION("no audio server: run inside scripts/session");
    // Checks the model's consistency whenever it signals a change and reports problems as test
    // failures. It is attached before the wait so that devices arriving meanwhile are covered.
    QAbstractItemModelTester tester(m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Above 0, not just found: row() gives -1 for a missing device, and 0 belongs to the system
    // default entry.
    QTRY_VERIFY_WITH_TIMEOUT(row(QStringLiteral("virt_mic")) > 0, 15000);
    QVERIFY(m_model->hasDevices());
    QCOMPARE(m_model->rowCount(), 1 + int(m_manager->availableMicrophones().size()));
    QVERIFY(m_model->index(0).data(MicrophoneSelectorModel::IsSystemDefaultRole).toBool());
    for (int i = 1; i < m_model->rowCount(); ++i) {
        const QModelIndex entry = m_model->index(i);
        QVERIFY(!entry.data(MicrophoneSelectorModel::IsSystemDefaultRole).toBool());
        // IsDefaultRole marks the device that is the server's default at present, whereas
        // IsSystemDefaultRole marks the entry that stands for no particular choice.
        QCOMPARE(entry.data(MicrophoneSelectorModel::IsDefaultRole).toBool(), entry.data(MicrophoneSelectorModel::UidRole) == QStringLiteral("virt_mic"));
    }

    const int mic = row(QStringLiteral("virt_mic"));
    m_model->select(mic);
    QCOMPARE(m_settings->selectedMicrophoneUID(), std::optional<QString>(QStringLiteral("virt_mic")));
    QCOMPARE(m_model->selectedIndex(), mic);
    QCOMPARE(m_model->currentDeviceName(), QStringLiteral("VirtMic"));

    m_model->select(0);
    QVERIFY(!m_settings->selectedMicrophoneUID().has_value());
    QCOMPARE(m_model->selectedIndex(), 0);
    QVERIFY(m_model->currentDeviceName().isEmpty());

    // A stored choice that is not plugged in shows as the system default entry.
    m_settings->setSelectedMicrophoneUID(QStringLiteral("quilm_unplugged_mic"));
    QCOMPARE(m_model->selectedIndex(), 0);
    // The settings are shared with the tests that follow, so the made-up id must not stay behind.
    m_settings->setSelectedMicrophoneUID(std::nullopt);
}

// Loads the real QML view on the shared model and checks that the picker follows selections made
// in the model, not just its initial contents.
void TestMicrophoneSelector::viewFollowsTheModel()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quilm/Audio/MicrophoneSelector.qml")));
    // Passed as an initial property, the model is in place before the bindings are first
    // evaluated. The engine is declared earlier and so outlives the view.
    std::unique_ptr<QObject> view(component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(m_model.get())}}));
    QVERIFY2(view, qPrintable(component.errorString()));
    QObject *picker = view->findChild<QObject *>(QStringLiteral("microphonePicker"));
    QObject *noDevices = view->findChild<QObject *>(QStringLiteral("noDevicesLabel"));
    QVERIFY(picker && noDevices);

    QCOMPARE(picker->property("count").toInt(), m_model->rowCount());
    QCOMPARE(noDevices->property("visible").toBool(), !m_model->hasDevices());
    // Without devices only the system default entry exists and there is no row 1 to select. Ending
    // on row 0 clears the stored choice again.
    if (m_model->rowCount() > 1) {
        m_model->select(1);
        QCOMPARE(picker->property("currentIndex").toInt(), 1);
        m_model->select(0);
        QCOMPARE(picker->property("currentIndex").toInt(), 0);
    }
}

namespace {

// Walks the visual tree depth first. An open popup's items hang under the window's overlay, not
// under the picker, so the search has to start from the window's content item. Matches are
// appended, so a caller that repeats the search has to empty the list first.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

} // namespace

// Each entry of the open menu draws its symbol: the system default's waveform, each device's own.
void TestMicrophoneSelector::entriesShowTheirIcons()
{
    if (pactl({QStringLiteral("info")}).isNull())
        QUILM_SKIP_OUTSIDE_SESSION("no audio server: run inside scripts/session");
    QTRY_VERIFY_WITH_TIMEOUT(row(QStringLiteral("virt_mic")) > 0, 15000);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quilm/Audio/MicrophoneSelector.qml")));
    QQuickWindow window;
    window.resize(420, 360);
    std::unique_ptr<QObject> view(component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(m_model.get())}}));
    QVERIFY2(view, qPrintable(component.errorString()));
    auto *viewItem = qobject_cast<QQuickItem *>(view.get());
    // Sets the visual parent only. The unique_ptr still owns the item and, declared after the
    // window, destroys it first.
    viewItem->setParentItem(window.contentItem());
    viewItem->setWidth(window.width());
    window.show();
    // Grabbing an icon further down needs a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QObject *picker = view->findChild<QObject *>(QStringLiteral("microphonePicker"));
    QVERIFY(picker);
    auto *popup = picker->property("popup").value<QObject *>();
    QVERIFY(popup);
    QMetaObject::invokeMethod(popup, "open");
    QList<QQuickItem *> icons;
    // The macro evaluates the whole expression again on each attempt, as menu entries may appear
    // late. Clearing first keeps an icon from being counted once per attempt; the search is done
    // when there is one icon per row.
    QTRY_VERIFY_WITH_TIMEOUT((icons.clear(), collect(window.contentItem(), QStringLiteral("deviceIcon"), icons),
                              icons.size() == m_model->rowCount()),
                             5000);
    // True only when the opening transition has finished, so the icons are not examined halfway
    // through it.
    QTRY_VERIFY(popup->property("opened").toBool());
    for (QQuickItem *icon : std::as_const(icons)) {
        QCOMPARE(icon->property("status").toInt(), 1); // Image.Ready
        QVERIFY(icon->isVisible() && icon->width() > 0 && icon->height() > 0);
        // the symbol of its entry (the delegate around its row)
        const QString source = icon->property("source").toUrl().toString();
        // Two steps up, from the icon to its row and on to the delegate, which carries name and
        // isSystemDefault. Another wrapper around the icon in the QML would break this lookup.
        QQuickItem *entry = icon->parentItem()->parentItem();
        const QString name = entry->property("name").toString();
        const bool systemDefault = entry->property("isSystemDefault").toBool();
        // VirtMic, for example, has no keyword, so its source must end in "/mic.svg"; the slash
        // makes the whole file name count.
        const QString symbol = systemDefault ? QStringLiteral("waveform") : MicrophoneSelectorModel::deviceIcon(name);
        QVERIFY2(source.endsWith(QStringLiteral("/%1.svg").arg(symbol)), qPrintable(source));
        // and it is drawn: rendered alone, the icon leaves paint on its square
        const QSharedPointer<QQuickItemGrabResult> grab = icon->grabToImage();
        QVERIFY(grab);
        // The grab is rendered later and announced by a signal, so the result has to be held until
        // then and the image read only afterwards.
        bool ready = false;
        connect(grab.data(), &QQuickItemGrabResult::ready, this, [&ready] { ready = true; });
        QTRY_VERIFY(ready);
        const QImage image = grab->image();
        int painted = 0;
        // Counts pixels with alpha above 64 of 255, which leaves out faint edges. A picture can
        // load and still draw nothing, so the Ready status alone would not prove that the icon is
        // visible.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 64 ? 1 : 0;
        }
        QVERIFY2(painted >= 10, qPrintable(QStringLiteral("%1: %2 pixels painted").arg(name).arg(painted)));
    }
    QMetaObject::invokeMethod(popup, "close");
}

QTEST_MAIN(TestMicrophoneSelector)
#include "tst_microphoneselector.moc"
