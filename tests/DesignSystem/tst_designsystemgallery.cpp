#include "LanguageManager.h"
#include "QuilmStyle.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtTest>

// Draws every component of the design system in one window, offscreen, and keeps the picture in
// $QUILM_ARTIFACTS_DIR when set: a broken icon, an unreadable colour or a lost shadow shows there.
class TestDesignSystemGallery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QuilmStyle::install();
        LanguageManager::shared(); // installs the string tables, so keys show as the user sees them
    }

    void renderGallery()
    {
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.load(QUrl::fromLocalFile(QStringLiteral(QUILM_GALLERY_QML)));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // Icons are SVGs: without the image plugin every icon would be blank.
        auto *icon = window->findChild<QQuickItem *>(QStringLiteral("galleryIcon"));
        QVERIFY(icon);
        QTRY_COMPARE(icon->property("status").toInt(), 1 /* Image.Ready */);

        const QImage image = window->grabWindow();
        QCOMPARE(image.size(), window->size() * window->devicePixelRatio());
        // The window is the dark background colour, not the desktop's light default.
        QCOMPARE(image.pixelColor(2, image.height() - 2).name(), QColor::fromRgbF(0.11f, 0.11f, 0.12f).name());

        const QString dir = qEnvironmentVariable("QUILM_ARTIFACTS_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(image.save(QDir(dir).filePath(QStringLiteral("designsystem-gallery.png"))));
        }
    }
};

QTEST_MAIN(TestDesignSystemGallery)
#include "tst_designsystemgallery.moc"
