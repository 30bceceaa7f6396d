#include <QQmlEngine>
#include <QStandardPaths>
#include <QtQuickTest>

class QmlTestSetup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable() { QStandardPaths::setTestModeEnabled(true); }
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(quilm, QmlTestSetup)

#include "tst_qml.moc"
