import QtQuick
import QtTest
import Quilm.DesignSystem
import Quilm.Recording

// The record button, the elapsed-time label and the save/discard buttons of the control panel.
Item {
    id: root
    width: 400
    height: 200

    Component {
        id: buttonComponent
        RecordingButton {}
    }
    Component {
        id: timerComponent
        RecordingTimerView {}
    }
    Component {
        id: actionComponent
        RecordingActionButton { systemName: "trash.fill"; color: "red" }
    }

    SignalSpy { id: spy }

    TestCase {
        name: "RecordingButton"
        when: windowShown

        function init() {
            spy.clear()
            spy.target = null
            spy.signalName = ""
        }

        function rgba(r, g, b, a) {
            return String(Qt.rgba(r, g, b, a))
        }

        // WCAG relative luminance and contrast of two opaque colours.
        function luminance(c) {
            const lin = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b)
        }
        function contrast(a, b) {
            const la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        function test_stateLook_data() {
            const gray = [0.56, 0.56, 0.58]
            return [
                { tag: "idle", state: RecordingStateManager.Idle, icon: "mic.fill",
                  fill: rgba(gray[0], gray[1], gray[2], 0.3), enabled: true },
                { tag: "recording", state: RecordingStateManager.Recording, icon: "pause.fill",
                  fill: String(Theme.quilmErrorFill), enabled: true },
                { tag: "paused", state: RecordingStateManager.Paused, icon: "mic.fill",
                  fill: rgba(1, 0.58, 0, 1), enabled: true },
                { tag: "saving", state: RecordingStateManager.Saving, icon: "arrow.down.circle",
                  fill: String(Theme.quilmAccentFill), enabled: false },
                { tag: "saved", state: RecordingStateManager.Saved, icon: "checkmark",
                  fill: String(Theme.quilmSuccess), enabled: false },
                { tag: "error", state: RecordingStateManager.Error, icon: "exclamationmark.triangle",
                  fill: rgba(Theme.quilmErrorFill.r, Theme.quilmErrorFill.g, Theme.quilmErrorFill.b, 0.7), enabled: true },
                { tag: "loading", state: RecordingStateManager.Loading, icon: "",
                  fill: rgba(gray[0], gray[1], gray[2], 0.4), enabled: false },
            ]
        }

        function test_stateLook(data) {
            const button = createTemporaryObject(buttonComponent, root, { state: data.state })
            compare(button.stateType, data.tag)
            compare(button.iconName, data.icon)
            compare(button.enabled, data.enabled)
            compare(button.width, 44)
            compare(button.height, 44)
            const circle = findChild(button, "recordCircle")
            tryVerify(() => String(circle.color) === data.fill, 1000, "fill " + circle.color)

            const symbol = findChild(button, "recordSymbol")
            const spinner = findChild(button, "recordSpinner")
            const loading = data.state === RecordingStateManager.Loading
            compare(spinner.visible, loading)
            compare(spinner.running, loading)
            compare(symbol.visible, !loading)
            if (loading) {
                compare(String(symbol.source), "")
                compare(spinner.scale, 0.7)
            } else {
                compare(symbol.source, Theme.iconSource(data.icon))
                // The bundled icon must exist: a missing file leaves the button blank.
                tryCompare(symbol, "status", Image.Ready)
                // The symbol stands out from its fill (as laid on the window's background) by 3:1.
                const fill = circle.color
                const back = Theme.quilmBackground
                const shown = Qt.rgba(fill.r * fill.a + back.r * (1 - fill.a), fill.g * fill.a + back.g * (1 - fill.a),
                                      fill.b * fill.a + back.b * (1 - fill.a), 1)
                const ratio = contrast(symbol.color, shown)
                verify(ratio >= 3, data.tag + ": the symbol's contrast is " + ratio.toFixed(2))
            }

            // A press reaches the panel only where the state allows one.
            spy.target = button
            spy.signalName = "clicked"
            mouseClick(button)
            compare(spy.count, data.enabled ? 1 : 0)
        }

        function test_animationsFollowState() {
            const button = createTemporaryObject(buttonComponent, root,
                                                 { state: RecordingStateManager.Recording })
            const circle = findChild(button, "recordCircle")
            const pulse = findChild(button, "pulseTimer")
            const symbol = findChild(button, "recordSymbol")
            verify(button.isPulsing)
            verify(pulse.running)
            // The circle beats in steps: it swells and settles without a frame in between, so a
            // recording never keeps the window drawing.
            const sizes = []
            const record = () => { sizes.push(circle.scale) }
            circle.scaleChanged.connect(record)
            tryVerify(() => sizes.filter(s => s === 1.0).length > 0 && sizes.filter(s => s > 1.0).length > 0, 8000,
                      "the circle beats while recording: " + sizes)
            circle.scaleChanged.disconnect(record)
            for (const size of sizes)
                verify(size === 1.0 || Math.abs(size - 1.08) < 1e-6, "a size between the two steps: " + size)

            // Pausing clears the pulse at once and the circle comes back to its size.
            button.state = RecordingStateManager.Paused
            verify(!button.isPulsing)
            verify(!pulse.running)
            compare(circle.scale, 1.0)

            button.state = RecordingStateManager.Saving
            verify(button.isRotating)
            verify(!button.isPulsing)
            tryVerify(() => symbol.rotation > 0, 2000, "the saving icon turns")

            // Saved: the rotation stops, the icon bounces up and settles 0.3 s later.
            let largest = 1.0
            const track = () => { largest = Math.max(largest, symbol.scale) }
            symbol.scaleChanged.connect(track)
            button.state = RecordingStateManager.Saved
            verify(!button.isRotating)
            compare(symbol.rotation, 0)
            verify(button.showBounce)
            tryCompare(button, "showBounce", false, 2000)
            tryCompare(symbol, "scale", 1.0, 2000)
            symbol.scaleChanged.disconnect(track)
            verify(largest > 1.1, "the saved icon bounces, up to " + largest)

            // Back to idle, nothing moves.
            button.state = RecordingStateManager.Idle
            verify(!button.isPulsing && !button.isRotating && !button.showBounce)
            compare(circle.scale, 1.0)
        }

        function test_timerShowsTimeAsGiven() {
            const timer = createTemporaryObject(timerComponent, root,
                                                { formattedTime: "59:59", isPaused: false })
            const text = findChild(timer, "timerText")
            const dot = findChild(timer, "timerDot")
            compare(text.text, "59:59")
            compare(dot.width, 8)
            compare(String(dot.color),
                    String(Qt.rgba(Theme.quilmError.r, Theme.quilmError.g, Theme.quilmError.b, 0.8)))
            const shortWidth = text.contentWidth

            timer.formattedTime = "1:00:00"
            timer.isPaused = true
            compare(text.text, "1:00:00")
            compare(String(dot.color), String(Qt.rgba(1, 0.58, 0, 1)))
            // Monospaced digits: every character takes the same width, so the label grows by
            // exactly the two added characters.
            verify(Math.abs(text.contentWidth / 7 - shortWidth / 5) < 0.5,
                   "widths " + shortWidth + " and " + text.contentWidth)
            compare(text.font.pixelSize, 16)
            // The label grows with the text (the row lays out on the next polish).
            tryVerify(() => Math.abs(timer.width - (text.width + dot.width + 6 + 20)) < 0.01, 1000,
                      "label width " + timer.width)
        }

        function test_actionButtonClick() {
            const button = createTemporaryObject(actionComponent, root)
            compare(button.width, 36)
            compare(button.height, 36)
            const symbol = findChild(button, "actionSymbol")
            compare(symbol.source, Theme.iconSource("trash.fill"))
            tryCompare(symbol, "status", Image.Ready)
            compare(String(symbol.color), String(Qt.color("red")))
            spy.target = button
            spy.signalName = "clicked"
            // The corner of the square takes clicks too, not only the symbol.
            mouseClick(button, 2, 2)
            compare(spy.count, 1)
        }
    }
}
