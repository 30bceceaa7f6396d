#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest>

#include <memory>

// The design system's card drawn as the application draws it, by the graphics card's path in the
// session's X server: content drawn up to the card's edges is clipped to the rounded outline, and
// the card casts its shadow below itself, outside the clipped shape.
class TestQuilmCard : public QObject
{
    Q_OBJECT

    static bool red(const QColor &c) { return c.red() > 230 && c.green() < 25 && c.blue() < 25; }

private slots:
    void clipsItsContentAndCastsAShadow()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "import Quilm.DesignSystem\n"
                          "Window {\n"
                          "    width: 200; height: 140; visible: true; color: '#808080'\n"
                          "    QuilmCard {\n"
                          "        x: 40; y: 30; width: 120; height: 60; padding: 0\n"
                          "        Rectangle { anchors.fill: parent; color: '#ff0000' }\n"
                          "    }\n"
                          "}\n", QUrl(QStringLiteral("qrc:/tst_quilmcard.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software);

        QImage image;
        const auto drawn = [&] {
            image = window->grabWindow().scaled(window->size());
            return red(image.pixelColor(100, 60));
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawn(), 10000);
        // The corners lie outside the radius-8 outline: the backdrop shows there, not the content.
        for (const QPoint corner : {QPoint(40, 30), QPoint(159, 30), QPoint(40, 89), QPoint(159, 89)})
            QVERIFY2(!red(image.pixelColor(corner)), qPrintable(image.pixelColor(corner).name()));
        // Just below the bottom edge the backdrop is darkened by the shadow; above the top edge,
        // where a shadow 2 px down reaches less, it is lighter than below.
        const QColor below = image.pixelColor(100, 91);
        const QColor above = image.pixelColor(100, 28);
        QVERIFY2(below.red() < 126, qPrintable(below.name()));
        QVERIFY2(above.red() > below.red(), qPrintable(above.name() + below.name()));
    }
};

QTEST_MAIN(TestQuilmCard)
#include "tst_quilmcard.moc"
