import QtQuick
import QtQuick.Window
import Quilm.Dictation

// The bubble's window: frameless, above every window, and never focused, so the paste lands in
// the application the user was typing in.
Window {
    id: root
    objectName: "dictationBubble"

    required property QtObject manager

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    title: "Quilm Dictation"
    width: Math.max(60, view.implicitWidth)
    height: Math.max(24, view.implicitHeight)

    DictationBubbleView {
        id: view
        anchors.centerIn: parent
        manager: root.manager
    }
}
