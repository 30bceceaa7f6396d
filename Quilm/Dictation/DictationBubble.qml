import QtQuick
import QtQuick.Window
import Quilm.Dictation

// The bubble's window: frameless, above every window, and never focused, so the paste lands in
// the application the user was typing in.
Window {
    id: root
    objectName: "dictationBubble"

    required property QtObject manager
    /** Gives the pointer's place on the screen (DictationBubbleWindow). */
    property var placement: null

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    title: "Quilm Dictation"
    width: Math.max(60, view.implicitWidth)
    height: Math.max(24, view.implicitHeight)

    // Dragged by its background: through the window manager where there is one (and on Wayland,
    // where only it may move a window), else by following the pointer. The capsule's buttons lie
    // above and keep their clicks.
    MouseArea {
        objectName: "bubbleMoveArea"
        anchors.fill: parent
        property point pointerAtPress
        property point windowAtPress
        property bool following: false
        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        onPressed: {
            following = root.placement !== null && !root.startSystemMove()
            if (following) {
                pointerAtPress = root.placement.pointerPosition()
                windowAtPress = Qt.point(root.x, root.y)
            }
        }
        // Screen positions, not the event's: those are relative to a window that is moving.
        onPositionChanged: {
            if (!following)
                return
            const now = root.placement.pointerPosition()
            root.x = windowAtPress.x + now.x - pointerAtPress.x
            root.y = windowAtPress.y + now.y - pointerAtPress.y
        }
        onReleased: following = false
    }

    DictationBubbleView {
        id: view
        anchors.centerIn: parent
        manager: root.manager
    }
}
