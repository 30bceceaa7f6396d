pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// Shown while there are no suggestions: what will appear here once a conversation runs, or, while
// a recording runs, that the conversation is being followed.
Item {
    id: root

    /** A recording runs: no call to start one. */
    property bool isRecording: false

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width, 420)
        spacing: 16

        IconImage {
            Layout.alignment: Qt.AlignHCenter
            source: Qt.resolvedUrl("icons/wand.and.stars.svg")
            sourceSize.width: 48
            sourceSize.height: 48
            color: Theme.quilmSecondaryText
        }
        Label {
            objectName: "placeholderTitle"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("suggestions_placeholder")
            font: QuilmTypography.headline
            color: Theme.quilmSecondaryText
        }
        Label {
            objectName: "placeholderHint"
            Layout.fillWidth: true
            text: root.isRecording ? qsTr("suggestions_listening_hint") : qsTr("start_recording_hint")
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
