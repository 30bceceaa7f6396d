#include "AppDriver.h"
#include "FakePortal.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

// Quick dictation in the real quilm executable: the key watch on X11 and through a desktop portal,
// quitting with the key held, the priming sheet where the session cannot give global keys.
class TstAppDictation : public QObject
{
    Q_OBJECT

    static bool waitForOutput(AppDriver &app, const QByteArray &line, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (app.output().contains(line))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    /** A home with the tiny speech model where the model files are looked for, and it selected. */
    static void withTinySpeechModel(const AppDriver &app)
    {
        const QString folder = QDir(app.homeFolder()).filePath(
            QStringLiteral("Documents/huggingface/models/ggerganov/whisper.cpp/openai_whisper-tiny"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QStringLiteral(QUILM_TINY_WHISPER_MULTI), folder + QStringLiteral("/ggml-tiny.bin")));
        QVERIFY(app.writeSettings({{QStringLiteral("selectedWhisperModel"), QStringLiteral("openai_whisper-tiny")},
                                   {QStringLiteral("ragAutoIndex"), false}}));
    }

    /** Where the bundled symbol @p name has ink when drawn at @p size: its alpha, pixel by pixel. */
    static QImage symbolShape(const QString &name, const QSize &size)
    {
        QImage shape(size, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        QSvgRenderer svg(QStringLiteral(QUILM_SOURCE_DIR "/Quilm/DesignSystem/icons/%1.svg").arg(name));
        if (svg.isValid()) {
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        }
        return shape;
    }

    /**
     * Whether the pixels @p drawn (the window's, where the symbol stands) follow the symbol's shape
     * @p shape: where it has no ink they are what lies behind (one colour, give or take the badge's
     * soft wash), where it has full ink they stand clearly apart from that. Pixels at the symbol's
     * edges (a pixel of ink or of clear beside them) are not judged. Empty when they do, else why not.
     */
    static QString followsShape(const QImage &drawn, const QImage &shape)
    {
        const auto everyNeighbour = [&shape](int x, int y, const std::function<bool(int)> &alphaIs) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, shape.width() - 1);
                    const int ny = std::clamp(y + dy, 0, shape.height() - 1);
                    if (!alphaIs(qAlpha(shape.pixel(nx, ny))))
                        return false;
                }
            }
            return true;
        };
        QList<QRgb> clear;
        QList<QRgb> ink;
        for (int y = 0; y < shape.height(); ++y) {
            for (int x = 0; x < shape.width(); ++x) {
                if (everyNeighbour(x, y, [](int a) { return a == 0; }))
                    clear << drawn.pixel(x, y);
                else if (everyNeighbour(x, y, [](int a) { return a >= 250; }))
                    ink << drawn.pixel(x, y);
            }
        }
        if (clear.size() < 8 || ink.size() < 8)
            return QStringLiteral("the symbol has too few clear (%1) or inked (%2) pixels to judge").arg(clear.size()).arg(ink.size());
        double r = 0, g = 0, b = 0;
        for (const QRgb pixel : clear) {
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
        }
        const QRgb behind = qRgb(int(r / clear.size()), int(g / clear.size()), int(b / clear.size()));
        const auto apart = [behind](QRgb pixel) {
            return std::max({std::abs(qRed(pixel) - qRed(behind)), std::abs(qGreen(pixel) - qGreen(behind)),
                             std::abs(qBlue(pixel) - qBlue(behind))});
        };
        const qsizetype plainClear = std::count_if(clear.begin(), clear.end(), [&](QRgb pixel) { return apart(pixel) <= 24; });
        const qsizetype standingInk = std::count_if(ink.begin(), ink.end(), [&](QRgb pixel) { return apart(pixel) >= 60; });
        if (plainClear < clear.size() * 95 / 100 || standingInk < ink.size() * 90 / 100)
            return QStringLiteral("%1 of %2 clear pixels show the colour behind (%3), %4 of %5 inked pixels stand apart from it")
                .arg(plainClear).arg(clear.size()).arg(QColor(behind).name()).arg(standingInk).arg(ink.size());
        return {};
    }

private slots:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    void dictationIsKeptPrivately()
    {
        // Spoken into the session's virtual microphone with the key held: the text (whatever the
        // generated model hears) is stored, and
        // the history and everything else in the data folder are the user's alone.
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        QTemporaryDir dir;
        const QString speech = dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Please send the quarterly report to the whole team by Friday."), speech, 48000));
        AppDriver app;
        withTinySpeechModel(app);
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        {
            const auto release = qScopeGuard([] { TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}); });
            QVERIFY2(waitForOutput(app, "QuickDictation: Recording active"), app.output().constData());
            QCOMPARE(TestSupport::run(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), speech}, nullptr, 60000), 0);
        }
        QVERIFY2(waitForOutput(app, "QuickDictation: Finished", 120000), app.output().constData());
        QCOMPARE(app.stop(), 0);
        QFile history(QDir(app.dataFolder()).filePath(QStringLiteral("dictations.json")));
        QVERIFY2(history.open(QIODevice::ReadOnly), app.output().constData());
        QVERIFY(history.size() > 0);
        const QStringList open = TestSupport::openToOthers({app.dataFolder()});
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
    }

    // The bubble is dragged by its background, as a window is, and stays where it was put while
    // the dictation's state holds.
    void bubbleMovesByItsBackground()
    {
        AppDriver app;
        withTinySpeechModel(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        const auto release = qScopeGuard([] { TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}); });
        QVERIFY2(waitForOutput(app, "DictationBubble: Shown"), app.output().constData());
        // On the session's software rasteriser the bubble and the main window each wait for the
        // other's frame: both were handed over as they were made.
        for (const char *window : {"Main", "DictationBubble"})
            QVERIFY2(app.output().contains(QByteArray("Rendering: the window ") + window + " draws its frames one at a time"),
                     app.output().right(3000).constData());
        // The bubble's window as it is now: the one found when it first showed may have been
        // replaced by the time it is dragged.
        const auto bubbleWindow = [] {
            QByteArray found;
            if (TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                             QStringLiteral("^Quilm Dictation$")}, &found) != 0)
                return QString();
            return QString::fromLatin1(found.trimmed().split('\n').first());
        };
        // (looked at once per round: a window being replaced is missing for a moment)
        QVERIFY2(QTest::qWaitFor([&] { return !bubbleWindow().isEmpty(); }, 30000), app.output().right(3000).constData());
        const auto position = [&bubbleWindow] {
            QByteArray out;
            TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), bubbleWindow()}, &out);
            static const QRegularExpression at(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
            const QRegularExpressionMatch match = at.match(QString::fromLatin1(out));
            return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt()) : QPoint(-1000, -1000);
        };
        // the capsule, once it has its size and stands still: pressed in its left margin, beside the level bars
        const auto capsule = app.settled(QStringLiteral("dictationBubbleView"), [](const QJsonObject &item) {
            return item.value(QStringLiteral("width")).toInt() > 40;
        });
        QVERIFY2(capsule, app.describe(QStringLiteral("dictationBubbleView")).constData());
        // where the window has settled after its last resize: the same place on the screen twice in
        // a row (a window not placed yet stands partly off it)
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QPoint before = position();
        QVERIFY2(QTest::qWaitFor([&] {
            QTest::qWait(200);
            const QPoint again = position();
            const bool settled = again == before && screen.contains(again);
            before = again;
            return settled;
        }, 15000), qPrintable(QStringLiteral("the bubble never stood still on the screen: last at %1,%2").arg(before.x()).arg(before.y())));
        const QPoint press(capsule->value(QStringLiteral("x")).toInt() + 5,
                           capsule->value(QStringLiteral("y")).toInt() + capsule->value(QStringLiteral("height")).toInt() / 2);
        const auto xdotool = [](const QStringList &arguments) { return TestSupport::run(QStringLiteral("xdotool"), arguments); };
        // (to the screen's point: a window id looked up a moment earlier may be gone already)
        const QPoint pressOnScreen = before + press;
        QCOMPARE(xdotool({QStringLiteral("mousemove"), QString::number(pressOnScreen.x()), QString::number(pressOnScreen.y())}), 0);
        // A busy machine: the application hears of the press only after the pointer has moved on.
        const pid_t quilm = static_cast<pid_t>(app.process().processId());
        QCOMPARE(::kill(quilm, SIGSTOP), 0);
        auto resume = qScopeGuard([quilm] { ::kill(quilm, SIGCONT); });
        QCOMPARE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}), 0);
        for (int step = 0; step < 8; ++step) {
            QCOMPARE(xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("10"), QStringLiteral("15")}), 0);
            if (step == 1) {
                ::kill(quilm, SIGCONT);
                resume.dismiss();
            }
        }
        QCOMPARE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}), 0);
        const QPoint expected = before + QPoint(80, 120);
        QPoint now;
        QVERIFY2(QTest::qWaitFor([&] {
            now = position();
            return (now - expected).manhattanLength() <= 4;
        }, 10000), qPrintable(QStringLiteral("bubble at %1,%2 before, %3,%4 after the drag (expected %5,%6)")
                                  .arg(before.x()).arg(before.y()).arg(now.x()).arg(now.y()).arg(expected.x()).arg(expected.y())));
        QCOMPARE(app.stop(), 0);
    }

    void keyWatchRunsOnX11()
    {
        AppDriver app;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        QVERIFY(!app.find(QStringLiteral("sheetTitle")));
        QCOMPARE(app.stop(), 0);
    }

    void quitWhileTheKeyIsHeldWithoutASpeechModel()
    {
        // A fresh home has no speech model: the press waits for one. Quitting then must not wait with it.
        AppDriver app;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        const auto xdotool = [](const char *action) {
            return TestSupport::run(QStringLiteral("xdotool"), {QString::fromLatin1(action), QStringLiteral("Control_R")});
        };
        QCOMPARE(xdotool("keydown"), 0);
        const auto release = qScopeGuard([&] { xdotool("keyup"); });
        QVERIFY2(waitForOutput(app, "QuickDictation: Starting..."), app.output().constData());
        QCOMPARE(app.stop(20000), 0);
    }

    void shortcutsTypedWithTheKeyCancelTheDictation_data()
    {
        // xdotool steps; "wait" waits until the take records.
        QTest::addColumn<QList<QStringList>>("steps");
        QTest::newRow("Right Ctrl+C") << QList<QStringList> {{QStringLiteral("key"), QStringLiteral("Control_R+c")}};
        QTest::newRow("Right Ctrl held through Ctrl+Shift+Right")
            << QList<QStringList> {{QStringLiteral("keydown"), QStringLiteral("Control_R")},
                                   {QStringLiteral("wait")},
                                   {QStringLiteral("key"), QStringLiteral("ctrl+shift+Right")},
                                   {QStringLiteral("keyup"), QStringLiteral("Control_R")}};
    }
    void shortcutsTypedWithTheKeyCancelTheDictation()
    {
        // Right Ctrl is a modifier on X11: a shortcut typed with it must neither paste nor keep text.
        QFETCH(QList<QStringList>, steps);
        AppDriver app;
        withTinySpeechModel(app);
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().right(4000).constData());
        const auto release = qScopeGuard([] { TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}); });
        for (const QStringList &step : steps) {
            if (step.constFirst() == QLatin1String("wait"))
                QVERIFY2(waitForOutput(app, "QuickDictation: Recording active"), app.output().right(4000).constData());
            else
                QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), step), 0);
        }
        QVERIFY2(waitForOutput(app, "QuickDictation: Cancelled"), app.output().right(4000).constData());
        QTRY_VERIFY2_WITH_TIMEOUT(!app.find(QStringLiteral("recordingRow")), app.describe(QStringLiteral("dictationBubble")).constData(), 15000);

        // A plain tap afterwards is a dictation again; dictations run one after another, so once it
        // finished the cancelled take can no longer finish (paste, store) either. The key comes up
        // before the take has started: it records, then stops at once, with next to no audio, whose
        // recognition takes no time however loaded the machine. (Released once the take showed it
        // recorded, the key stayed down as long as the machine was slow to see that: seconds of
        // audio that the generated test model decoded four times over, past the wait for its end.)
        const qsizetype recordings = app.output().count("QuickDictation: Recording active");
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"),
                                  {QStringLiteral("keydown"), QStringLiteral("Control_R"), QStringLiteral("keyup"), QStringLiteral("Control_R")}),
                 0);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().count("QuickDictation: Recording active") > recordings, app.output().right(4000).constData(), 15000);
        const bool finished = waitForOutput(app, "QuickDictation: Finished", 60000);
        if (!finished)
            qWarning().noquote() << app.output().right(8000);
        QVERIFY(finished);
        QCOMPARE(app.output().count("QuickDictation: Finished"), 1);
        QCOMPARE(app.output().count("QuickDictation: Cancelled"), 1);
        QCOMPARE(app.stop(), 0);
    }

    void keyHeldDuringAMeetingRecordingSaysDictationIsBlocked()
    {
        // A meeting is being recorded: the push-to-talk key takes nothing down, and the bubble says
        // why (readable), then goes; the recording goes on.
        AppDriver app;
        withTinySpeechModel(app);
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000), app.output().constData());

        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        {
            const auto release = qScopeGuard([] { TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}); });
            const auto notice = app.waitFor(QStringLiteral("blockedRow/bubbleBlockedText"));
            QVERIFY2(notice, app.describe(QStringLiteral("dictationBubble")).constData());
            QCOMPARE(notice->value(QStringLiteral("text")).toString(), QStringLiteral("Dictation is blocked while a meeting is being recorded"));
            const WId bubble = notice->value(QStringLiteral("window")).toString().toULongLong();
            // The bubble's window is made for the notice and sized to it: the snapshot lists the text
            // before the X server shows the frame drawn at that size, so it is measured until it does.
            QVERIFY2(app.readable(QStringLiteral("blockedRow/bubbleBlockedText")), "blocked notice contrast below 4.5:1");
            QVERIFY(app.screenshot(QStringLiteral("dictation-blocked-while-recording.png"), bubble));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!app.find(QStringLiteral("bubbleBlockedText")), app.describe(QStringLiteral("dictationBubble")).constData(), 15000);
        QVERIFY(!app.output().contains("QuickDictation: Recording active"));
        QCOMPARE(app.find(QStringLiteral("controlPanel/recordButton")).value_or(QJsonObject())[QStringLiteral("text")].toString(),
                 QStringLiteral("recording"));
        QCOMPARE(app.stop(), 0);
    }

    void waylandKeyThroughTheDesktopPortal()
    {
        // A Wayland session whose desktop offers the portal (the test's, on the session bus).
        FakePortal portal(QStringLiteral("org.freedesktop.portal.Desktop"));
        QVERIFY2(portal.registered(), "the test session's bus has no portal of its own");
        AppDriver app;
        app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(portal.calls(QStringLiteral("BindShortcuts")).size(), 1, 15000);
        const QVariantList shortcut = portal.calls(QStringLiteral("BindShortcuts")).constFirst().arguments.at(1).toList().constFirst().toList();
        QCOMPARE(shortcut.at(0).toString(), QStringLiteral("push-to-talk"));
        QCOMPARE(shortcut.at(1).toMap().value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("Control_R"));
        QVERIFY(!app.find(QStringLiteral("sheetTitle")));

        // The desktop reports the shortcut held: the dictation starts (and waits for a speech model).
        const QString session = portal.sessions().constFirst();
        portal.emitShortcut(QStringLiteral("Activated"), session, QStringLiteral("push-to-talk"));
        QVERIFY2(waitForOutput(app, "QuickDictation: Starting..."), app.output().constData());
        portal.emitShortcut(QStringLiteral("Deactivated"), session, QStringLiteral("push-to-talk"));
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Key released"), app.output().constData());
        QCOMPARE(app.stop(), 0);
    }

    void primingSheetDrawsItsSymbols_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }

    // On the window's own renderer, the badge's keyboard and the cards' symbols are drawn in their
    // shapes, not as squares of their gradients; the privacy badge carries its shield, and the
    // instructions their gear and the box of steps.
    void primingSheetDrawsItsSymbols()
    {
        QFETCH(QString, language);
        AppDriver app;
        app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(app.writeSettings({{QStringLiteral("selectedInterfaceLanguage"), language}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        // faded in and grown to its full size
        QVERIFY2(app.waitFor(QStringLiteral("dictationPermissionSheet"),
                             [](const QJsonObject &item) { return !item.contains(QStringLiteral("opacity")); }, 30000),
                 app.output().constData());
        const struct
        {
            QString path;
            QString symbol;
            int size;
        } symbols[] = {
            {QStringLiteral("sheetBadge/badgeSymbol"), QStringLiteral("keyboard.fill"), 36},
            {QStringLiteral("holdCard/featureIcon"), QStringLiteral("command.circle.fill"), 24},
            {QStringLiteral("pasteCard/featureIcon"), QStringLiteral("doc.on.clipboard.fill"), 24},
            {QStringLiteral("feedbackCard/featureIcon"), QStringLiteral("waveform.circle.fill"), 24},
        };
        for (const auto &symbol : symbols) {
            const auto item = app.settled(symbol.path);
            QVERIFY2(item, app.describe(QStringLiteral("dictationPermissionSheet")).constData());
            const QRect frame(item->value(QStringLiteral("x")).toInt(), item->value(QStringLiteral("y")).toInt(),
                              item->value(QStringLiteral("width")).toInt(), item->value(QStringLiteral("height")).toInt());
            QCOMPARE(frame.size(), QSize(symbol.size, symbol.size));
            const QImage shape = symbolShape(symbol.symbol, frame.size());
            // the drawn frame may lag behind the snapshot a little
            QString why = QStringLiteral("not drawn");
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                why = followsShape(app.grab().copy(frame), shape);
                if (why.isEmpty())
                    break;
                QTest::qWait(200);
            }
            if (!why.isEmpty())
                app.screenshot(QStringLiteral("dictation-sheet-symbols-%1.png").arg(language));
            QVERIFY2(why.isEmpty(), qPrintable(symbol.symbol + QStringLiteral(": ") + why));
        }
        QVERIFY(app.waitFor(QStringLiteral("privacyBadge/privacySymbol"), [](const QJsonObject &item) {
            return item.value(QStringLiteral("icon")).toString() == QLatin1String("checkmark.shield.fill.svg");
        }));
        // (in a window too low for the whole pitch the badge lies below what shows at first)
        QVERIFY(app.scrollIntoView(QStringLiteral("privacyBadge/privacyText"), QStringLiteral("permissionSheetScroll")));
        QVERIFY(app.readable(QStringLiteral("privacyBadge/privacyText")));
        QVERIFY(app.screenshot(QStringLiteral("dictation-sheet-%1.png").arg(language)));

        // (a window too low for the whole sheet scrolls what stands above its buttons; they stay in sight)
        const auto openSettings = app.settled(QStringLiteral("openSettingsButton"));
        QVERIFY(openSettings);
        QVERIFY2(!openSettings->contains(QStringLiteral("shown")), app.describe(QStringLiteral("openSettingsButton")).constData());
        QVERIFY(app.click(QStringLiteral("openSettingsButton")));
        QVERIFY2(app.waitFor(QStringLiteral("instructionsSymbol"), [](const QJsonObject &item) {
            return item.value(QStringLiteral("icon")).toString() == QLatin1String("gearshape.fill.svg");
        }), app.describe(QStringLiteral("dictationPermissionSheet")).constData());
        QVERIFY(app.waitFor(QStringLiteral("stepsBox/step1")));
        QVERIFY(app.readable(QStringLiteral("stepsBox/step1")));
        QVERIFY(app.screenshot(QStringLiteral("dictation-sheet-steps-%1.png").arg(language)));
        QCOMPARE(app.stop(), 0);
    }

    void primingSheetWhereTheSessionHasNoGlobalKeys()
    {
        // A Wayland session as the application sees it: X11 clients there never get other
        // applications' keys, and this bus offers no global shortcuts portal.
        AppDriver app;
        app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(app.waitForText(QStringLiteral("sheetTitle"), QStringLiteral("Global Dictation"), 30000), app.output().constData());
        const auto reason = app.find(QStringLiteral("unavailableReason"));
        QVERIFY(reason);
        QVERIFY2(reason->value(QStringLiteral("text")).toString().contains(QStringLiteral("X11 session")),
                 qPrintable(reason->value(QStringLiteral("text")).toString()));
        QVERIFY(app.screenshot(QStringLiteral("dictation-priming-sheet.png")));
        QCOMPARE(app.stop(), 0);

        // Once the sheet has been closed (the flag is stored), a start without global keys only logs.
        AppDriver again(app);
        QVERIFY(app.writeSettings({{QStringLiteral("dictation.permissionSheetShown"), true}}));
        again.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        again.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(again.start());
        QVERIFY(again.waitForWindow() != 0);
        QVERIFY2(waitForOutput(again, "GlobalHotkey: Permission not granted, user must enable in Settings", 30000), again.output().constData());
        QVERIFY(!again.find(QStringLiteral("sheetTitle")));
        QCOMPARE(again.stop(), 0);
    }
};

QTEST_MAIN(TstAppDictation)
#include "tst_app_dictation.moc"
