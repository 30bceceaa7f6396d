#include "DictationBubbleWindow.h"
#include "QuickDictationManager.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

// The bubble's window as the X server sees it: above the others, never focused, frameless,
// centred at the top of the screen.
class TestBubbleWindow : public QObject
{
    Q_OBJECT

    static QString xprop(WId window)
    {
        QByteArray output;
        TestSupport::run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window)}, &output);
        return QString::fromLocal8Bit(output);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "the window flags are read from the X server");
    }

    void floatsWithoutTakingTheFocus()
    {
        QQuickView focused;
        focused.setSource(QUrl(QStringLiteral("data:text/plain,import QtQuick\nRectangle { width: 300; height: 60 }")));
        focused.show();
        focused.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&focused));

        QuickDictationManager manager(QuickDictationManager::Services {});
        DictationBubbleWindow bubble;
        bubble.show(&manager);
        QQuickWindow *window = bubble.window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(200);
        QCOMPARE(QGuiApplication::focusWindow(), &focused);

        const QString properties = xprop(window->winId());
        QVERIFY2(properties.contains(QStringLiteral("_NET_WM_STATE_ABOVE")), qPrintable(properties));
        QVERIFY2(properties.contains(QStringLiteral("Client accepts input or input focus: False")), qPrintable(properties));
        QVERIFY2(properties.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")), qPrintable(properties));

        // An idle manager shows an empty capsule: the smallest size, centred 8 pixels below the top.
        const QRect screen = window->screen()->geometry();
        QCOMPARE(window->width(), DictationBubbleWindow::minWidth);
        QCOMPARE(window->height(), DictationBubbleWindow::minHeight);
        QCOMPARE(window->x(), screen.x() + (screen.width() - window->width()) / 2);
        QCOMPARE(window->y(), window->screen()->availableGeometry().top() + DictationBubbleWindow::topMargin);

        bubble.dismiss();
        QVERIFY(!bubble.window());
        bubble.dismiss(); // twice is harmless
    }
};

QTEST_MAIN(TestBubbleWindow)
#include "tst_bubblewindow.moc"
