pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// One event of the picker: type chip (a spinner until the type is known), title, time range,
// start status and attendee count.
AbstractButton {
    id: root

    /** A row of EventSelectionModel.rows. */
    property var row: ({})
    signal tapped()

    readonly property var statusColors: ({ green: Theme.quilmSuccess, orange: "#FF9500", blue: Theme.quilmAccent })

    padding: 12
    onClicked: root.tapped()

    background: Rectangle {
        objectName: "rowBackground"
        radius: 8
        color: Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.1)
    }

    contentItem: RowLayout {
        spacing: 12

        // The type once classified; until then a small spinner in its place.
        MeetingTypeIndicator {
            objectName: "meetingType"
            visible: root.row.isTypeKnown === true
            type: root.row.meetingType || "unknown"
            showLabel: false
            size: "regular"
        }
        BusyIndicator {
            objectName: "meetingTypePending"
            visible: root.row.isTypeKnown !== true
            running: visible
            padding: 0
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                objectName: "eventTitle"
                Layout.fillWidth: true
                text: root.row.title || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Theme.quilmPrimaryText
            }
            RowLayout {
                spacing: 8
                Label { text: root.row.timeRange || ""; font.pixelSize: 11; color: Theme.quilmSecondaryText }
                Label {
                    objectName: "timeStatus"
                    text: root.row.timeStatus || ""
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: root.statusColors[root.row.statusColor] || Theme.quilmAccent
                }
            }
            Label {
                objectName: "attendeeCount"
                visible: (root.row.attendeeCount || 0) > 0
                text: qsTr("attendees_count", "", root.row.attendeeCount || 0)
                font.pixelSize: 10
                color: Theme.quilmSecondaryText
            }
        }
        IconImage {
            objectName: "rowChevron"
            source: Theme.iconSource("chevron.right")
            sourceSize.width: 12; sourceSize.height: 12
            color: Theme.quilmSecondaryText
        }
    }
}
