#include "SoftwareGl.h"

#include <QHash>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

// Two animated windows, each drawn on its own render thread, on the session's software rasteriser.
class TstSoftwareGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Each window on a thread of its own, as the application's windows are by default.
        qputenv("QSG_RENDER_LOOP", "threaded");
    }

    void namesMesasSoftwareRasterisers_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("a graphics card") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void namesMesasSoftwareRasterisers()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(SoftwareGl::isSoftwareRasteriser(renderer), software);
    }

    // Mesa's llvmpipe crashes when two contexts draw at once: the frames of two windows drawn on
    // two threads never overlap, and both windows go on drawing.
    void framesOfTwoWindowsNeverOverlap()
    {
        const QByteArray renderer = SoftwareGl::serialiseFramesOnSoftwareRasteriser();
        QVERIFY2(SoftwareGl::isSoftwareRasteriser(renderer), renderer.constData());

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            Window {
                width: 320; height: 240
                Repeater {
                    model: 40
                    Rectangle {
                        x: (index * 37) % 300; y: (index * 53) % 220; width: 24; height: 24; radius: 6
                        color: Qt.hsla(index / 40, 0.7, 0.5, 1)
                        layer.enabled: true
                        Text { anchors.centerIn: parent; text: index }
                        RotationAnimation on rotation { from: 0; to: 360; duration: 600 + 10 * index; loops: Animation.Infinite }
                    }
                }
            })",
                          QUrl());
        std::atomic<int> inFrame{0};
        std::atomic<int> mostAtOnce{0};
        QMutex seen;
        QHash<QQuickWindow *, int> frames;
        QHash<QQuickWindow *, QThread *> threads;
        std::vector<std::unique_ptr<QQuickWindow>> windows;
        for (int i = 0; i < 2; ++i) {
            windows.emplace_back(qobject_cast<QQuickWindow *>(component.create()));
            QQuickWindow *window = windows.back().get();
            QVERIFY2(window, qPrintable(component.errorString()));
            window->setX(20 + 340 * i);
            // Connected before the window is handed over, so this runs before the frame's end
            // lets another window's frame begin...
            connect(window, &QQuickWindow::afterFrameEnd, window, [&] { --inFrame; }, Qt::DirectConnection);
            SoftwareGl::windowMade(window);
            // ...and this after, so it runs once the frame may begin.
            connect(window, &QQuickWindow::beforeFrameBegin, window, [&, window] {
                const int now = ++inFrame;
                int most = mostAtOnce.load();
                while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
                }
                const QMutexLocker lock(&seen);
                ++frames[window];
                threads[window] = QThread::currentThread();
            }, Qt::DirectConnection);
            window->show();
        }
        const auto framesOf = [&](int i) {
            const QMutexLocker lock(&seen);
            return frames.value(windows[i].get());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(framesOf(0) >= 150 && framesOf(1) >= 150,
                                  qPrintable(QStringLiteral("frames drawn: %1 and %2").arg(framesOf(0)).arg(framesOf(1))), 60000);
        for (auto &window : windows)
            window->hide();
        {
            const QMutexLocker lock(&seen);
            QVERIFY(threads.value(windows[0].get()) != threads.value(windows[1].get()));
            QVERIFY(threads.value(windows[0].get()) != QThread::currentThread());
        }
        QCOMPARE(mostAtOnce.load(), 1);
    }
};

QTEST_MAIN(TstSoftwareGl)
#include "tst_softwaregl.moc"
