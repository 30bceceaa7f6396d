pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Recording

// The round record button. It only shows the state it is given and reports presses; the panel
// decides what a press means.
AbstractButton {
    id: root

    /** The state to show, a RecordingStateManager state; the panel passes Loading while busy. */
    property int state: RecordingStateManager.Idle

    /**
     * While the speech model the button waits for downloads: the fraction done (0...1), drawn as a
     * ring with its percentage in place of the symbol; -1 otherwise.
     */
    property real downloadProgress: -1
    readonly property bool isDownloading: downloadProgress >= 0

    /** Drive the animations; handleStateChange() sets them. */
    property bool isPulsing: false
    property bool isRotating: false
    property bool showBounce: false

    // The desktop palette has no orange or grey of its own; these match the platform's system colours.
    readonly property color systemOrange: Qt.rgba(1, 0.58, 0, 1)
    readonly property color systemGray: Qt.rgba(0.56, 0.56, 0.58, 1)

    readonly property string iconName: {
        if (root.isDownloading)
            return ""
        switch (root.state) {
        case RecordingStateManager.Recording: return "pause.fill"
        case RecordingStateManager.Paused: return "mic.fill"
        case RecordingStateManager.Saving: return "arrow.down.circle"
        case RecordingStateManager.Saved: return "checkmark"
        case RecordingStateManager.Error: return "exclamationmark.triangle"
        case RecordingStateManager.Loading: return ""
        default: return "mic.fill"
        }
    }
    readonly property color backgroundColor: {
        if (root.isDownloading)
            return Theme.quilmAccentFill
        switch (root.state) {
        case RecordingStateManager.Recording: return Theme.quilmErrorFill
        case RecordingStateManager.Paused: return root.systemOrange
        case RecordingStateManager.Saving: return Theme.quilmAccentFill
        case RecordingStateManager.Saved: return Theme.quilmSuccess
        case RecordingStateManager.Error: return root.withAlpha(Theme.quilmErrorFill, 0.7)
        case RecordingStateManager.Loading: return root.withAlpha(root.systemGray, 0.4)
        default: return root.withAlpha(root.systemGray, 0.3)
        }
    }
    /** The symbol's colour: dark on the light orange and green fills, white on the others (3:1 at least). */
    readonly property color iconColor: root.state === RecordingStateManager.Paused || root.state === RecordingStateManager.Saved
                                       ? Theme.quilmBackground : "white"
    readonly property string stateType: {
        switch (root.state) {
        case RecordingStateManager.Recording: return "recording"
        case RecordingStateManager.Paused: return "paused"
        case RecordingStateManager.Saving: return "saving"
        case RecordingStateManager.Saved: return "saved"
        case RecordingStateManager.Error: return "error"
        case RecordingStateManager.Loading: return "loading"
        default: return "idle"
        }
    }
    readonly property bool pressable: root.state !== RecordingStateManager.Saving
                                      && root.state !== RecordingStateManager.Saved
                                      && root.state !== RecordingStateManager.Loading

    function withAlpha(c: color, alpha: real): color {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    // The flags are cleared first so that an endless animation of the previous state (the pulse
    // of a recording that is now paused) cannot carry over into the new one.
    function handleStateChange(): void {
        isPulsing = false
        isRotating = false
        showBounce = false
        bounceReset.stop()
        switch (root.state) {
        case RecordingStateManager.Recording:
            isPulsing = true
            break
        case RecordingStateManager.Saving:
            isRotating = true
            break
        case RecordingStateManager.Saved:
            showBounce = true
            bounceReset.restart()
            break
        default:
            break
        }
    }

    enabled: pressable
    implicitWidth: 44
    implicitHeight: 44
    padding: 0
    hoverEnabled: false
    // The state by name, for accessibility tools and the UI snapshot (the button draws no text).
    text: isDownloading ? "downloading" : stateType
    Accessible.name: text

    onStateTypeChanged: handleStateChange()
    Component.onCompleted: handleStateChange()

    Timer {
        id: bounceReset
        interval: 300
        onTriggered: root.showBounce = false
    }

    background: null
    // A plain child rather than the deferred contentItem, so its parts can carry the ids their
    // animations use.
    Item {
        anchors.fill: parent

        Rectangle {
            id: circle
            objectName: "recordCircle"
            property real pulseScale: 1.0
            anchors.centerIn: parent
            width: 44
            height: 44
            radius: 22
            antialiasing: true
            color: root.backgroundColor
            scale: root.state === RecordingStateManager.Recording && root.isPulsing ? pulseScale : 1.0

            Behavior on color {
                ColorAnimation { duration: 350; easing.type: Easing.OutCubic }
            }

            // The recording beat: the circle swells and settles once a second, in steps, never
            // by animation. A running animation redraws the window at the display's rate for the
            // whole recording, which costs half a core where the drawing is done in software;
            // a step a second costs one frame, the same as the elapsed time that ticks beside it.
            Timer {
                id: pulseTimer
                objectName: "pulseTimer"
                interval: 1000
                repeat: true
                running: root.state === RecordingStateManager.Recording && root.isPulsing
                triggeredOnStart: true
                onTriggered: circle.pulseScale = circle.pulseScale > 1.0 ? 1.0 : 1.08
                onRunningChanged: if (!pulseTimer.running) circle.pulseScale = 1.0
            }
        }

        // The download's progress: a white arc around the inside of the circle and the percentage.
        Canvas {
            id: downloadRing
            objectName: "downloadRing"
            anchors.centerIn: parent
            width: 44
            height: 44
            visible: root.isDownloading
            property real progress: Math.max(0, Math.min(1, root.downloadProgress))
            onProgressChanged: requestPaint()
            onVisibleChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 3
                ctx.lineCap = "round"
                ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.35)
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 3, 0, 2 * Math.PI)
                ctx.stroke()
                if (progress > 0) {
                    ctx.strokeStyle = "white"
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, width / 2 - 3, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * progress)
                    ctx.stroke()
                }
            }
        }
        Text {
            objectName: "downloadPercent"
            anchors.centerIn: parent
            visible: root.isDownloading
            text: Format.percent(Math.floor(downloadRing.progress * 100))
            font.pixelSize: 10
            font.bold: true
            color: "white"
        }

        BusyIndicator {
            id: spinner
            objectName: "recordSpinner"
            anchors.centerIn: parent
            width: 28
            height: 28
            visible: root.state === RecordingStateManager.Loading
            running: visible
            scale: 0.7
            palette.dark: "white"
        }

        IconImage {
            id: symbol
            objectName: "recordSymbol"
            property real turn: 0
            anchors.centerIn: parent
            visible: root.iconName !== ""
            source: root.iconName !== "" ? Theme.iconSource(root.iconName) : ""
            sourceSize.width: 18
            sourceSize.height: 18
            color: root.iconColor
            rotation: root.state === RecordingStateManager.Saving && root.isRotating ? turn : 0
            scale: root.state === RecordingStateManager.Saved && root.showBounce ? 1.2 : 1.0

            // Springy: overshoots a little on the way out, settles quickly on the way back.
            Behavior on scale {
                NumberAnimation {
                    duration: root.showBounce ? 300 : 200
                    easing.type: Easing.OutBack
                    easing.overshoot: 2.5
                }
            }

            NumberAnimation {
                objectName: "rotationAnimation"
                target: symbol
                property: "turn"
                running: root.state === RecordingStateManager.Saving && root.isRotating
                from: 0; to: 360; duration: 1000
                loops: Animation.Infinite
                onStopped: symbol.turn = 0
            }
        }
    }
}
