import QtQuick
import QtTest
import Quilm.Core
import Quilm.Dictation
import Quilm.DesignSystem
import Quilm.Settings

// The bubble's content by state, its level bars, a history row, the priming sheet and the
// dictation settings section.
Item {
    id: root
    width: 600
    height: 700

    QtObject {
        id: fakeManager
        property string stateName: "idle"
        property var audioLevels: [0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1]
        property string formattedTime: "1:05"
        property string notice: ""
    }

    QtObject {
        id: fakeHotkeys
        property bool accessibilityGranted: false
        property string unavailableReason: "Log in to an X11 session."
        property int pushToTalkKeycode: 105
        property bool usesDesktopPortal: false
        property int settingsRequests: 0
        property int dismissals: 0
        property int accessChecks: 0
        function requestPermissionFromSettings() { settingsRequests++ }
        function permissionSheetDismissed() { dismissals++ }
        function requestAccessibilityPermission() { accessChecks++ }
        property int settingsOpened: 0
        function openInputSettings() { settingsOpened++; return true }
    }

    Component { id: bubbleComponent; DictationBubbleView { manager: fakeManager } }
    Component { id: waveComponent; AudioWaveformView { width: 28; height: 12; barCount: 8 } }
    Component {
        id: rowComponent
        DictationListItem {
            width: 400
            dictationId: "dict_1_abcd"
            text: "A dictated sentence."
            createdAt: new Date(2026, 2, 5, 14, 7)
        }
    }
    Component { id: sheetComponent; DictationPermissionSheet { hotkeyManager: fakeHotkeys } }
    Component { id: bubbleWindowComponent; DictationBubble { manager: fakeManager; composited: true; visible: true } }
    Component { id: sectionComponent; DictationSettingsSection { width: 500; hotkeyManager: fakeHotkeys } }

    SignalSpy { id: spy }

    TestCase {
        name: "DictationViews"
        when: windowShown

        function init() {
            fakeManager.stateName = "idle"
            fakeManager.notice = ""
            fakeHotkeys.accessibilityGranted = false
            fakeHotkeys.usesDesktopPortal = false
            fakeHotkeys.settingsRequests = 0
            fakeHotkeys.dismissals = 0
            fakeHotkeys.accessChecks = 0
        }

        function test_bubbleFollowsTheState() {
            const bubble = createTemporaryObject(bubbleComponent, root)
            verify(!findChild(bubble, "recordingRow"))
            const idleWidth = bubble.implicitWidth

            fakeManager.stateName = "recording"
            const recording = findChild(bubble, "recordingRow")
            verify(recording)
            compare(findChild(bubble, "bubbleTime").text, "1:05")
            const recordingWidth = bubble.implicitWidth
            verify(recordingWidth > idleWidth)

            fakeManager.stateName = "processing"
            tryVerify(() => !!findChild(bubble, "processingRow"))
            tryVerify(() => !findChild(bubble, "recordingRow"))
            tryVerify(() => bubble.implicitWidth !== recordingWidth)

            fakeManager.stateName = "done"
            tryVerify(() => !!findChild(bubble, "bubbleDoneText"))
            compare(findChild(bubble, "bubbleDoneText").text, qsTr("dictation_bubble_done"))
            fakeManager.notice = "Copied"
            compare(findChild(bubble, "bubbleDoneText").text, "Copied")
        }

        function test_levelBars_data() {
            return [
                { tag: "empty list: resting heights", levels: [], expected: [0.15, 0.15, 0.2, 0.15, 0.15, 0.2, 0.15, 0.15] },
                { tag: "above 1 and negative are clamped", levels: [2, -1, 0.5], expected: [1, 0.15, 0.5, 0.15, 0.15, 0.2, 0.15, 0.15] },
                { tag: "only the first eight are drawn", levels: [0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.2, 0.2],
                  expected: [0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0] },
            ]
        }

        function test_levelBars(data) {
            const wave = createTemporaryObject(waveComponent, root, { levels: data.levels })
            for (let i = 0; i < 8; ++i)
                fuzzyCompare(wave.barFraction(i), data.expected[i], 0.0001)
            const bar = findChild(wave, "bar0")
            tryCompare(bar, "height", 12 * data.expected[0], 500)
        }

        function test_historyRow() {
            const row = createTemporaryObject(rowComponent, root)
            const date = findChild(row, "dictationDate").text
            verify(date.indexOf("2026") < 0, date)
            verify(date.indexOf("5") >= 0, date)
            const shortHeight = row.implicitHeight
            row.text = "A long dictation that goes on and on. ".repeat(20)
            tryVerify(() => row.implicitHeight > shortHeight)

            spy.target = row
            spy.signalName = "toggleSelection"
            mouseClick(findChild(row, "checkbox"))
            compare(spy.count, 1)
            spy.clear()
            spy.signalName = "copyRequested"
            mouseClick(findChild(row, "copyButton"))
            compare(spy.count, 1)
            spy.clear()
            spy.signalName = "deleteRequested"
            mouseClick(findChild(row, "deleteButton"))
            compare(spy.count, 1)
        }

        // The row is one Tab stop: its own buttons are for the mouse, and Space or Return on the
        // focused row toggles it.
        function test_historyRowIsOneTabStop() {
            const row = createTemporaryObject(rowComponent, root)
            verify(row.activeFocusOnTab)
            for (const name of ["checkbox", "copyButton", "deleteButton"])
                compare(findChild(row, name).focusPolicy, Qt.NoFocus, name)
            spy.target = row
            spy.signalName = "toggleSelection"
            spy.clear()
            row.forceActiveFocus(Qt.TabFocusReason)
            verify(row.visualFocus)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            compare(spy.count, 2)
        }

        // The badge's keyboard and each card's symbol are drawn in their gradients.
        function test_primingSheetSymbols_data() {
            return [
                { tag: "badge", name: "badgeSymbol", symbol: "keyboard.fill", size: 36, start: Theme.quilmAccent,
                  end: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.8) },
                { tag: "hold", card: "holdCard", symbol: "command.circle.fill", size: 24, start: Theme.quilmPurple,
                  end: Qt.rgba(Theme.quilmPurple.r, Theme.quilmPurple.g, Theme.quilmPurple.b, 0.7) },
                { tag: "paste", card: "pasteCard", symbol: "doc.on.clipboard.fill", size: 24, start: Theme.quilmBlue, end: Theme.quilmCyan },
                { tag: "feedback", card: "feedbackCard", symbol: "waveform.circle.fill", size: 24, start: Theme.quilmSuccess, end: Theme.quilmMint },
            ]
        }

        function test_primingSheetSymbols(data) {
            const sheet = createTemporaryObject(sheetComponent, root)
            tryCompare(sheet, "opacity", 1)
            const icon = data.card ? findChild(findChild(sheet, data.card), "featureIcon") : findChild(sheet, data.name)
            compare(icon.systemName, data.symbol)
            compare(icon.symbolSize, data.size)
            compare(String(icon.startColor), String(data.start))
            compare(String(icon.endColor), String(data.end))
            // The symbol's ink is painted: its middle row holds pixels of the gradient's colours.
            const canvas = findChild(icon, "gradientSymbol")
            let image = null
            tryVerify(() => {
                image = grabImage(canvas)
                for (let x = 0; x < image.width; ++x) {
                    if (image.pixel(x, Math.floor(image.height / 2)).a > 0.5)
                        return true
                }
                return false
            }, 3000, "the symbol " + data.symbol + " was not drawn")
        }

        // Where a compositor shows it, its shadow is drawn inside the bubble's own window, below the capsule.
        function test_bubbleCastsItsShadow() {
            fakeManager.stateName = "recording"
            const bubble = createTemporaryObject(bubbleWindowComponent, root)
            const view = findChild(bubble.contentItem, "dictationBubbleView")
            tryVerify(() => view.width > 20)
            // room for a radius of 4 around the capsule
            tryVerify(() => bubble.width >= view.width + 8 && bubble.height >= view.height + 8, 3000,
                      "window " + bubble.width + "x" + bubble.height + " around a capsule " + view.width + "x" + view.height)
            const shadow = findChild(bubble.contentItem, "bubbleShadow")
            compare(shadow.blur, 4)
            compare(shadow.offsetY, 2)
            compare(shadow.shadowColor.a, 0.2)
            tryCompare(shadow, "available", true, 5000)
            // what the canvas holds: clear, but for the shadow
            const alphaAt = (x, y) => shadow.getContext("2d").getImageData(Math.round(x), Math.round(y), 1, 1).data[3] / 255
            const middle = view.x + view.width / 2
            tryVerify(() => {
                const below = shadow.getContext("2d") ? alphaAt(middle, view.y + view.height + 2) : 0
                return below > 0.02 && below <= 0.2
            }, 3000, "no shadow below the capsule")
            // none far from the capsule; above it, it fades sooner than below it: it falls downwards
            compare(alphaAt(0, 0), 0)
            const above = { a: alphaAt(middle, view.y - 2) }
            const below = { a: alphaAt(middle, view.y + view.height + 2) }
            verify(above.a < below.a, "above " + above.a + ", below " + below.a)
        }

        function test_primingSheet() {
            const sheet = createTemporaryObject(sheetComponent, root)
            tryCompare(sheet, "opacity", 1)
            compare(findChild(sheet, "sheetTitle").text, qsTr("dictation_sheet_title"))
            compare(findChild(sheet, "unavailableReason").text, "Log in to an X11 session.")
            verify(!findChild(sheet, "doneButton").visible)

            spy.target = sheet
            spy.signalName = "dismissed"
            mouseClick(findChild(sheet, "openSettingsButton"))
            compare(fakeHotkeys.accessChecks, 1)
            compare(fakeHotkeys.settingsOpened, 1)
            tryVerify(() => findChild(sheet, "doneButton").visible)
            // The steps show their bold words without the asterisks.
            const step = findChild(sheet, "step2")
            verify(step.textFormat === Text.MarkdownText)
            // laid out in the sheet's new height
            const done = findChild(sheet, "doneButton")
            tryVerify(() => done.mapToItem(sheet, 0, done.height).y <= sheet.height)
            mouseClick(findChild(sheet, "doneButton"))
            compare(fakeHotkeys.dismissals, 1)
            verify(spy.count >= 1)
        }

        // "Open Settings" fades the instructions in; every presentation starts again on the pitch,
        // faded out and at 95 %, and fades in while it grows.
        function test_primingSheetAnimatesItsFacesAndEveryPresentation() {
            const sheet = createTemporaryObject(sheetComponent, root)
            tryCompare(sheet, "opacity", 1)
            compare(sheet.scale, 1)
            mouseClick(findChild(sheet, "openSettingsButton"))
            verify(findChild(sheet, "doneButton").visible)
            verify(sheet.faceOpacity < 1, "the instructions did not fade in: " + sheet.faceOpacity)
            tryCompare(sheet, "faceOpacity", 1)
            for (let presentation = 0; presentation < 2; ++presentation) {
                sheet.present()
                verify(findChild(sheet, "openSettingsButton").visible, "not on the pitch")
                verify(sheet.opacity < 0.5 && sheet.scale < 1, "opacity " + sheet.opacity + ", scale " + sheet.scale)
                tryCompare(sheet, "opacity", 1)
                tryCompare(sheet, "scale", 1)
            }
        }

        function test_primingSheetKeepsItsButtonsInSight_data() {
            return [
                { tag: "its own height", height: 0 },
                { tag: "a low window", height: 380 },
            ]
        }

        // 40 around the sheet; the buttons 32 under the privacy badge and 20 under the return hint.
        // In a window too low for it, what stands above the buttons scrolls and they stay in sight.
        function test_primingSheetKeepsItsButtonsInSight(data) {
            const sheet = createTemporaryObject(sheetComponent, root)
            if (data.height > 0)
                sheet.height = data.height
            tryCompare(sheet, "opacity", 1)
            const scroller = findChild(sheet, "permissionSheetScroll")
            const top = (name) => { const item = findChild(sheet, name); return item.mapToItem(sheet, 0, 0).y }
            const bottom = (name) => { const item = findChild(sheet, name); return item.mapToItem(sheet, 0, item.height).y }
            const faces = [
                { last: "privacyBadge", buttons: ["notNowButton", "openSettingsButton"], gap: 32 },
                { last: "returnHint", buttons: ["doneButton"], gap: 20 },
            ]
            for (const face of faces) {
                if (face.last === "returnHint") {
                    mouseClick(findChild(sheet, "openSettingsButton"))
                    tryVerify(() => findChild(sheet, "doneButton").visible)
                }
                tryVerify(() => Math.abs(bottom(face.buttons[0]) - (sheet.height - 40)) < 0.5, 3000,
                          face.buttons[0] + " ends at " + bottom(face.buttons[0]) + " in " + sheet.height)
                for (const name of face.buttons) {
                    verify(findChild(sheet, name).visible, name)
                    compare(bottom(name), sheet.height - 40, name)
                }
                if (face.buttons.length > 1) {
                    const first = findChild(sheet, face.buttons[0])
                    compare(findChild(sheet, face.buttons[1]).mapToItem(sheet, 0, 0).x - first.mapToItem(sheet, first.width, 0).x, 12)
                }
                compare(top(face.buttons[0]) - scroller.height, face.gap, "the space above the buttons")
                if (data.height > 0) {
                    verify(scroller.interactive && scroller.contentHeight > scroller.height,
                           "content " + scroller.contentHeight + " in " + scroller.height)
                    verify(bottom(face.last) > scroller.height, "all of it in sight")
                } else {
                    compare(sheet.height, sheet.implicitHeight)
                    verify(!scroller.interactive)
                    // (the face's layout follows on the next frame)
                    tryVerify(() => Math.abs(top(face.buttons[0]) - bottom(face.last) - face.gap) < 0.5, 3000,
                              (top(face.buttons[0]) - bottom(face.last)) + " under " + face.last)
                    compare(top(face.last === "returnHint" ? "instructionsSymbol" : "sheetBadge"), 40)
                }
            }
        }

        function test_primingSheetNamesTheDesktopPrompts_data() {
            return [
                { tag: "X11", portal: false, step: "dictation_sheet_step_1" },
                { tag: "desktop portal", portal: true, step: "dictation_sheet_step_1_portal" },
            ]
        }

        function test_primingSheetNamesTheDesktopPrompts(data) {
            fakeHotkeys.usesDesktopPortal = data.portal
            const sheet = createTemporaryObject(sheetComponent, root)
            mouseClick(findChild(sheet, "openSettingsButton"))
            tryVerify(() => findChild(sheet, "step1").visible)
            compare(findChild(sheet, "step1").text, qsTr(data.step))
        }

        // The privacy badge: a green shield at 16 and the promise in the secondary colour, padded
        // 16 and 10 on a green capsule with a green outline; the instructions: a gear at 40 in the
        // secondary colour over the title, and the steps padded 20 in a rounded box.
        function test_primingSheetBadgeAndSteps() {
            const sheet = createTemporaryObject(sheetComponent, root)
            tryCompare(sheet, "opacity", 1)
            const green = Theme.quilmSuccess
            const badge = findChild(sheet, "privacyBadge")
            compare(String(badge.color), String(Qt.rgba(green.r, green.g, green.b, 0.1)))
            compare(String(badge.border.color), String(Qt.rgba(green.r, green.g, green.b, 0.2)))
            compare(badge.border.width, 1)
            compare(badge.radius, badge.height / 2)
            const shield = findChild(badge, "privacySymbol")
            verify(String(shield.source).endsWith("/checkmark.shield.fill.svg"), shield.source)
            compare(shield.sourceSize, Qt.size(16, 16))
            verify(Qt.colorEqual(shield.color, green), shield.color)
            const promise = findChild(badge, "privacyText")
            compare(String(promise.color), String(Theme.quilmSecondaryText))
            compare(promise.font.pixelSize, 13)
            compare(shield.mapToItem(badge, 0, 0).x, 16)
            compare(promise.mapToItem(badge, 0, 0).x, 16 + 16 + 10)
            compare(badge.height, Math.max(promise.height, 16) + 20)

            mouseClick(findChild(sheet, "openSettingsButton"))
            tryVerify(() => findChild(sheet, "stepsBox").visible)
            const gear = findChild(sheet, "instructionsSymbol")
            verify(String(gear.source).endsWith("/gearshape.fill.svg"), gear.source)
            compare(gear.sourceSize, Qt.size(40, 40))
            verify(Qt.colorEqual(gear.color, Theme.quilmSecondaryText), gear.color)
            const box = findChild(sheet, "stepsBox")
            compare(box.radius, 12)
            verify(Qt.colorEqual(box.color, Theme.quilmCard), box.color)
            const first = findChild(box, "step1").mapToItem(box, 0, 0)
            compare(first.x, 20 + 24 + 12)
            compare(first.y, 20)
        }

        function test_settingsSection() {
            const section = createTemporaryObject(sectionComponent, root)
            compare(findChild(section, "statusText").text, "Disabled")
            compare(findChild(section, "statusDot").color, Qt.color("orange"))
            compare(findChild(section, "permissionNotice").text, "Accessibility permission required")
            verify(!findChild(section, "enabledContent").visible)
            mouseClick(findChild(section, "enableButton"))
            compare(fakeHotkeys.settingsRequests, 1)

            fakeHotkeys.accessibilityGranted = true
            compare(findChild(section, "statusText").text, "Active")
            verify(findChild(section, "enabledContent").visible)
            verify(!findChild(section, "disabledContent").visible)
            const hint = findChild(section, "dictationHint").text
            verify(hint.startsWith("Hold ") && hint.endsWith(" anywhere to dictate"), hint)
            const autoInsert = findChild(section, "autoInsertSwitch")
            verify(autoInsert.checked)
            mouseClick(autoInsert)
            compare(SettingsManager.value("dictationAutoInsert"), false)

            // The key chooser waits for the next key, and a second click cancels.
            mouseClick(findChild(section, "changeKeyButton"))
            compare(findChild(section, "keyName").text, "Press a key…")
            mouseClick(findChild(section, "changeKeyButton"))
            verify(findChild(section, "keyName").text !== "Press a key…")
        }
    }
}
