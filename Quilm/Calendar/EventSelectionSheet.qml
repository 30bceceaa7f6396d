pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Calendar
import Quilm.DesignSystem

// The event picker at recording start: the nearby events, shown at once, each with its meeting type
// once classified, or a start without an event. It starts nothing itself; its host reacts to
// selected/skipped. It draws no surface of its own: it lies in the sheet's frame, on the window's
// background colour that the frame has.
Item {
    id: root
    objectName: "eventSelectionSheet"

    property var events: []
    signal selected(var context)
    signal skipped()

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 40

    EventSelectionModel {
        id: selection
        events: root.events
        onSelected: (context) => root.selected(context)
        onSkipped: root.skipped()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            IconImage {
                Layout.alignment: Qt.AlignHCenter
                objectName: "pickerSymbol"
                source: Theme.iconSource("calendar.badge.clock")
                sourceSize.width: 32; sourceSize.height: 32
                color: Theme.quilmAccent
            }
            Label {
                objectName: "pickerTitle"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("nearby_meeting_detected")
                font: QuilmTypography.headline
                color: Theme.quilmPrimaryText
            }
            Label {
                objectName: "pickerSubtitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 320
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("select_event_for_recording")
                font: QuilmTypography.subheadline
                color: Theme.quilmSecondaryText
            }
        }

        // One row per event; a type that comes later updates its row in place (a row made anew
        // under the pointer would lose a tap).
        ColumnLayout {
            objectName: "pickerEvents"
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: selection.rows.length
                delegate: EventSelectionRow {
                    required property int index
                    objectName: "eventRow_" + index
                    Layout.fillWidth: true
                    row: selection.rows[index] || ({})
                    enabled: !selection.hasChosen
                    onTapped: selection.choose(index)
                }
            }
        }

        // A plain button of its own look: the quiet grey of the rows, across the whole width.
        AbstractButton {
            id: skip
            objectName: "skipButton"
            Layout.fillWidth: true
            Layout.topMargin: 4
            topPadding: 10
            bottomPadding: 10
            text: qsTr("start_without_context")
            enabled: !selection.hasChosen
            onClicked: selection.skip()
            contentItem: Text {
                objectName: "skipText"
                text: skip.text
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                font.weight: Font.Medium
                color: Theme.quilmPrimaryText
            }
            background: Rectangle {
                objectName: "skipBackground"
                radius: 8
                color: Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.15)
            }
        }
    }
}
