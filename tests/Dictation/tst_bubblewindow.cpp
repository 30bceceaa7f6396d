#include "DictationBubbleWindow.h"
#include "QuickDictationManager.h"
#include "TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QtMath>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// The bubble's window as the X server sees it: above the others, never focused, frameless,
// centred at the top of the screen and placed there again at every change of state; room for a
// shadow only where a compositor shows one.
class TestBubbleWindow : public QObject
{
    Q_OBJECT

    static QString xprop(WId window)
    {
        QByteArray output;
        TestSupport::run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window)}, &output);
        return QString::fromLocal8Bit(output);
    }

    /** A plain window of one colour, for the bubble to stand over. */
    class Backdrop : public QRasterWindow
    {
    public:
        explicit Backdrop(const QColor &colour) : m_colour(colour) { setFlag(Qt::FramelessWindowHint); }

    protected:
        void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), m_colour); }

    private:
        QColor m_colour;
    };

    /**
     * Shows @p bubble for a stand-in of the dictation manager in state @p state with @p notice, made
     * with @p engine; null (the window not shown) on failure.
     */
    static std::unique_ptr<QObject> showStandIn(QQmlEngine &engine, DictationBubbleWindow &bubble, QuickDictationManager &manager,
                                                const char *state, const char *notice)
    {
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQml\nQtObject { property string stateName: \"%1\"; property string notice: \"%2\";"
                                         " property var audioLevels: []; property string formattedTime: \"0:03\" }")
                              .arg(QLatin1String(state), QLatin1String(notice)).toUtf8(),
                          QUrl());
        std::unique_ptr<QObject> standIn(component.create());
        if (!standIn) {
            qWarning().noquote() << component.errorString();
            return {};
        }
        bubble.show(&manager);
        if (!bubble.window())
            return {};
        bubble.window()->setProperty("manager", QVariant::fromValue(standIn.get()));
        if (!QTest::qWaitForWindowExposed(bubble.window()))
            return {};
        return standIn;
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

    void shadowRoomOnlyWhereACompositorRuns_data()
    {
        QTest::addColumn<bool>("compositor");
        QTest::newRow("no compositor (the session's bare X server)") << false;
        QTest::newRow("a compositing manager") << true;
    }

    // Without a compositor the transparent room for a shadow would show black around the capsule:
    // the window is then the capsule alone, cut to its shape, and what lies behind shows around it.
    // Where a compositing manager owns its selection, the window keeps room for the shadow.
    void shadowRoomOnlyWhereACompositorRuns()
    {
        QFETCH(bool, compositor);
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        xcb_connection_t *connection = x11->connection();
        xcb_window_t owner = XCB_WINDOW_NONE;
        const auto release = qScopeGuard([&] {
            if (owner != XCB_WINDOW_NONE) {
                xcb_destroy_window(connection, owner);
                xcb_flush(connection);
            }
        });
        if (compositor) {
            // What a compositing manager does first: own "_NET_WM_CM_S<screen>" with a window of its own.
            const char name[] = "_NET_WM_CM_S0";
            xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
            QVERIFY(atom);
            const xcb_atom_t selection = atom->atom;
            std::free(atom);
            const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            owner = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
            xcb_flush(connection);
        }
        QCOMPARE(DictationBubbleWindow::compositing(), compositor);

        // A bright window where the bubble shows, under it.
        const QColor behind(230, 190, 60);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        Backdrop backdrop(behind);
        backdrop.setGeometry(screen.center().x() - 200, 0, 400, 120);
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

        // A capsule wider than the smallest window: the notice of a dictation that cannot start.
        QQmlEngine engine;
        QuickDictationManager manager(QuickDictationManager::Services {});
        DictationBubbleWindow bubble;
        const std::unique_ptr<QObject> blocked = showStandIn(engine, bubble, manager, "blocked", "A meeting is being recorded");
        QVERIFY(blocked);
        QQuickWindow *window = bubble.window();
        auto *capsule = window->findChild<QQuickItem *>(QStringLiteral("dictationBubbleView"));
        QVERIFY(capsule);
        QTRY_VERIFY(capsule->width() > DictationBubbleWindow::minWidth);
        const int room = compositor ? 8 : 0;
        QTRY_COMPARE(window->size(), QSize(std::max(DictationBubbleWindow::minWidth, qCeil(capsule->width()) + room),
                                           std::max(DictationBubbleWindow::minHeight, qCeil(capsule->height()) + room)));
        if (compositor) {
            QVERIFY(window->mask().isEmpty());
            // the capsule's top edge, not the window's, 8 pixels below the top of the free area
            const int top = QGuiApplication::primaryScreen()->availableGeometry().top() + DictationBubbleWindow::topMargin;
            QTRY_COMPARE(window->y() + qRound(capsule->mapToScene(QPointF(0, 0)).y()), top);
            bubble.dismiss();
            return;
        }

        // As the screen shows it: the capsule dark, and outside its rounded ends what lies behind,
        // not black. (The window's corners lie outside the capsule's rounded ends; beside its left end
        // is nothing but the capsule's own fill.) Where the window is now: it is centred again once
        // it has taken the capsule's size.
        QRect frame = window->geometry();
        const auto near = [](QRgb pixel, const QColor &colour) {
            return std::abs(qRed(pixel) - colour.red()) <= 16 && std::abs(qGreen(pixel) - colour.green()) <= 16
                && std::abs(qBlue(pixel) - colour.blue()) <= 16;
        };
        QImage shown;
        const QPoint corners[] = {{0, 0}, {frame.width() - 1, 0}, {0, frame.height() - 1}, {frame.width() - 1, frame.height() - 1},
                                  {1, 1}, {frame.width() - 2, frame.height() - 2}};
        // and nowhere, round the capsule's edge either, the black of the window's clear buffer
        QPoint black(-1, -1);
        const auto aroundShowsBehind = [&] {
            for (const QPoint &corner : corners) {
                if (!near(shown.pixel(corner), behind))
                    return false;
            }
            black = QPoint(-1, -1);
            for (int y = 0; y < shown.height() && black.x() < 0; ++y)
                for (int x = 0; x < shown.width() && black.x() < 0; ++x)
                    if (qGray(shown.pixel(x, y)) < 12)
                        black = QPoint(x, y);
            return black.x() < 0;
        };
        const bool drawn = QTest::qWaitFor([&] {
            frame = window->geometry();
            shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(frame);
            return shown.size() == frame.size() && qGray(shown.pixel(6, frame.height() / 2)) < 60 && aroundShowsBehind();
        }, 5000);
        if (!drawn && !shown.isNull())
            shown.save(QDir(qEnvironmentVariable("QUILM_ARTIFACTS_DIR", QDir::tempPath())).filePath(QStringLiteral("bubble-without-compositor.png")));
        QStringList seen;
        for (const QPoint &corner : corners)
            seen << (shown.isNull() ? QString() : QColor(shown.pixel(corner)).name());
        QVERIFY2(drawn, qPrintable(QStringLiteral("around the capsule %1; in it %2; black at %3,%4")
                                       .arg(seen.join(u' '), shown.isNull() ? QString() : QColor(shown.pixel(6, frame.height() / 2)).name())
                                       .arg(black.x()).arg(black.y())));
        bubble.dismiss();
    }

    // A bubble the user dragged away stays there while the state holds (growing around its centre
    // as the clock gains digits) and comes back to its place, centred with its top 8 pixels below
    // the top of the free area, once the state changes.
    void draggedBubbleReturnsAtTheNextStateChange()
    {
        QQmlEngine engine;
        QuickDictationManager manager(QuickDictationManager::Services {});
        DictationBubbleWindow bubble;
        const std::unique_ptr<QObject> standIn = showStandIn(engine, bubble, manager, "recording", "");
        QVERIFY(standIn);
        QQuickWindow *window = bubble.window();
        const QRect screen = window->screen()->geometry();
        const int top = window->screen()->availableGeometry().top() + DictationBubbleWindow::topMargin;
        const auto capsuleTop = [window] {
            const auto *capsule = window->findChild<QQuickItem *>(QStringLiteral("dictationBubbleView"));
            return capsule ? qRound(capsule->mapToScene(QPointF(0, 0)).y()) : -1;
        };
        const auto placeX = [&] { return screen.x() + (screen.width() - window->width()) / 2; };
        const auto placed = [&] { return window->x() == placeX() && window->y() + capsuleTop() == top; };
        const auto where = [&] {
            return QStringLiteral("window at %1,%2, %3 wide, capsule top %4 in it; its place: x %5, capsule top at %6")
                .arg(window->x())
                .arg(window->y())
                .arg(window->width())
                .arg(capsuleTop())
                .arg(placeX())
                .arg(top);
        };
        QTRY_VERIFY2(placed(), qPrintable(where()));
        // The window takes a new width from its content (late, on a loaded machine, after it was
        // placed): it stays at its place to the pixel, whether it grows or shrinks, by an odd or an
        // even number of pixels, from an odd or an even width.
        for (const int change : {7, 4, -3, 5, -6}) {
            const int before = window->width();
            window->setWidth(before + change);
            QTRY_COMPARE(window->width(), before + change);
            QTRY_VERIFY2(placed(), qPrintable(QStringLiteral("after the width went from %1 to %2: %3").arg(before).arg(window->width()).arg(where())));
        }
        // The clock gains digits within the state: the bubble grows to both sides, still at its place.
        for (const QString &time : {QStringLiteral("1:00:03"), QStringLiteral("10:00:03")}) {
            const int narrow = window->width();
            standIn->setProperty("formattedTime", time);
            QTRY_VERIFY(window->width() > narrow);
            QTRY_VERIFY2(placed(), qPrintable(QStringLiteral("after growing from %1 to %2: %3").arg(narrow).arg(window->width()).arg(where())));
        }

        // dragged (as the window manager or the capsule's background moves it)
        const QPoint dragged = window->position() + QPoint(120, 60);
        window->setPosition(dragged);
        QTRY_COMPARE(window->position(), dragged);
        QTest::qWait(4 * DictationBubbleWindow::placeDelayMs);
        QCOMPARE(window->position(), dragged);
        // It grows where it was dragged to, around its own centre.
        const int draggedCentre = dragged.x() + window->width() / 2;
        const int wide = window->width();
        standIn->setProperty("formattedTime", QStringLiteral("100:00:03"));
        QTRY_VERIFY(window->width() > wide);
        QTRY_VERIFY2(qAbs(window->x() + window->width() / 2 - draggedCentre) <= 1 && window->y() == dragged.y(),
                     qPrintable(QStringLiteral("at %1,%2 (%3 wide) after growing").arg(window->x()).arg(window->y()).arg(window->width())));

        standIn->setProperty("stateName", QStringLiteral("processing"));
        QTRY_VERIFY2(placed(), qPrintable(QStringLiteral("after the state changed: %1").arg(where())));
        bubble.dismiss();
    }
};

QTEST_MAIN(TestBubbleWindow)
#include "tst_bubblewindow.moc"
