#include "AnalyticsManager.h"
#include "LanguageManager.h"
#include "QuilmStyle.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

// Each QML test runs in its own process with a settings store in a fresh temporary folder, so a
// test that switches the language or changes a setting leaves nothing behind.
class QmlTestSetup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The application's controls style, so the views are tested as they are drawn.
        QuilmStyle::install();
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(m_settings.get());
        // The feedback sheet needs a feedback channel to confirm; give it crash reporting aimed
        // at a closed local port, so nothing leaves the machine.
        const QStringList args = QCoreApplication::arguments();
        if (std::any_of(args.cbegin(), args.cend(), [](const QString &a) { return a.endsWith(QLatin1String("tst_feedback.qml")); })) {
            qputenv("QUILM_SENTRYDSN", "http://quilm@127.0.0.1:1/1");
            AnalyticsManager::shared().initialize();
        }
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        LanguageManager::shared().attachEngine(engine);
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
};

QUICK_TEST_MAIN_WITH_SETUP(quilm, QmlTestSetup)

#include "tst_qml.moc"
