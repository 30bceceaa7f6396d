import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem
import Quilm.Dictation

// The bubble's capsule: level bars, time and a pulsing dot while recording; a spinner while the
// take is transcribed; a check mark (or the copy notice) once the text is ready; why nothing is
// taken down while a meeting is being recorded.
Rectangle {
    id: root
    objectName: "dictationBubbleView"

    // The dictation manager (or a stand-in in tests): stateName, audioLevels, formattedTime...
    property var manager
    readonly property string dictationState: manager ? manager.stateName : "idle"

    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 12
    radius: height / 2
    color: Qt.rgba(0.1, 0.1, 0.11, 0.92)
    border.color: Qt.rgba(1, 1, 1, 0.15)
    border.width: 0.5

    Item {
        id: content
        anchors.centerIn: parent
        implicitWidth: active.implicitWidth
        implicitHeight: active.implicitHeight

        Loader {
            id: active
            anchors.centerIn: parent
            sourceComponent: root.dictationState === "recording" ? recordingRow
                           : root.dictationState === "processing" ? processingRow
                           : root.dictationState === "done" ? doneRow
                           : root.dictationState === "blocked" ? blockedRow : null
        }
        // The rows read the manager from a property of their own, set here once loaded.
        Binding {
            target: active.item
            property: "manager"
            value: root.manager
            when: active.item !== null
        }
    }

    Component {
        id: recordingRow
        Row {
            id: recording
            objectName: "recordingRow"
            property var manager
            spacing: 5
            AudioWaveformView {
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 12
                levels: recording.manager ? recording.manager.audioLevels : []
                barCount: 8
            }
            Text {
                objectName: "bubbleTime"
                anchors.verticalCenter: parent.verticalCenter
                text: recording.manager ? recording.manager.formattedTime : "0:00"
                font.family: "monospace"
                font.pixelSize: 10
                color: "white"
            }
            Rectangle {
                objectName: "pulseDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 4
                height: 4
                radius: 2
                color: Theme.quilmError
                SequentialAnimation on scale {
                    loops: Animation.Infinite
                    NumberAnimation { to: 1.3; duration: 500; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 1.0; duration: 500; easing.type: Easing.InOutQuad }
                }
            }
        }
    }

    Component {
        id: processingRow
        Row {
            objectName: "processingRow"
            property var manager
            spacing: 6
            BusyIndicator {
                objectName: "processingSpinner"
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                padding: 0
                running: true
            }
            Text {
                objectName: "bubbleProcessingText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("dictation_bubble_processing")
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.9)
            }
        }
    }

    Component {
        id: blockedRow
        Row {
            id: blockedContent
            objectName: "blockedRow"
            property var manager
            spacing: 5
            IconImage {
                anchors.verticalCenter: parent.verticalCenter
                source: Theme.iconSource("exclamationmark.triangle.fill")
                sourceSize.width: 11
                sourceSize.height: 11
                color: Theme.quilmWarning
            }
            Text {
                objectName: "bubbleBlockedText"
                anchors.verticalCenter: parent.verticalCenter
                text: blockedContent.manager ? blockedContent.manager.notice : ""
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.9)
            }
        }
    }

    Component {
        id: doneRow
        Row {
            id: doneContent
            objectName: "doneRow"
            property var manager
            spacing: 5
            IconImage {
                objectName: "doneSymbol"
                anchors.verticalCenter: parent.verticalCenter
                source: Theme.iconSource(doneContent.manager && doneContent.manager.notice ? "doc.on.doc" : "checkmark.circle.fill")
                sourceSize.width: 11
                sourceSize.height: 11
                color: doneContent.manager && doneContent.manager.notice ? Theme.quilmWarning : Theme.quilmSuccess
            }
            Text {
                objectName: "bubbleDoneText"
                anchors.verticalCenter: parent.verticalCenter
                text: doneContent.manager && doneContent.manager.notice ? doneContent.manager.notice : qsTr("dictation_bubble_done")
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.9)
            }
        }
    }
}
