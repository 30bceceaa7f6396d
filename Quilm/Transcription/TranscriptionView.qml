pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem
import Quilm.Transcription

// The scrolling live transcript: one row per bubble, keeping the newest text in sight.
ListView {
    id: root

    /** The bubbles to show (a TranscriptionListModel). */
    property TranscriptionListModel transcriptions
    property bool scrollToBottom: true

    model: transcriptions
    spacing: Theme.spacingS
    clip: true
    leftMargin: Theme.listMargin
    rightMargin: Theme.listMargin
    topMargin: Theme.spacingM
    bottomMargin: Theme.spacingM
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: QuilmScrollBar {}

    delegate: TranscriptionRow {
        width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
        animated: true
    }

    // The list lays out lazily, so the end is found by jumping there; the jump is then replayed
    // as a short animation from where the view was.
    function smoothScrollToBottom(): void {
        scroller.stop()
        const from = contentY
        positionViewAtEnd()
        const end = contentY
        contentY = from
        scroller.to = end
        scroller.restart()
    }

    NumberAnimation {
        id: scroller
        target: root
        property: "contentY"
        duration: 300
        easing.type: Easing.InOutQuad
    }

    Connections {
        target: root.transcriptions
        function onCountChanged(): void { if (root.scrollToBottom) Qt.callLater(root.smoothScrollToBottom) }
        function onContentHashChanged(): void { if (root.scrollToBottom) Qt.callLater(root.smoothScrollToBottom) }
    }
}
