#include "QuilmApp.h"
#include <QGuiApplication>
#include <QQmlApplicationEngine>
int QuilmApp::main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Quilm/App/Main.qml")));
    return app.exec();
}
