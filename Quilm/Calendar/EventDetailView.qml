pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Calendar
import Quilm.Core
import Quilm.DesignSystem

// One event in full: type, title, place, day and time, attendees (collapsed at first), notes and
// the recordings started from it; the header's button starts a recording for it.
ScrollView {
    id: root
    objectName: "eventDetailView"

    /** CalendarScreenModel.detail */
    property var detail: ({})
    property var relatedRecordings: []
    property bool isRecordingActive: false
    property bool isAttendeesExpanded: false
    signal startRecording()

    readonly property var attendees: detail.attendees || []
    contentWidth: availableWidth
    // the column and its inset of 16 below it as above: the end of a long event is scrolled to
    contentHeight: detailColumn.implicitHeight + 32
    // a scroll bar only while the event is taller than the view
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    // An invitation's title and notes are outside text of any length: laying a megabyte out at
    // once would hold the window for seconds. What is shown grows in steps a reader can use.
    readonly property int titleStep: 300
    readonly property int notesStep: 4000
    property int titleShown: titleStep
    property int notesShown: notesStep
    property string shownEventId: ""
    onDetailChanged: {
        // a new event starts short again; a new classification of the same one keeps what is open
        if ((detail.id || "") === shownEventId)
            return
        shownEventId = detail.id || ""
        titleShown = titleStep
        notesShown = notesStep
    }
    /** The first @p count characters of @p text, never ending inside a surrogate pair, "…" when cut. */
    function leading(text: string, count: int): string {
        if (text.length <= count)
            return text
        let end = count
        const last = text.charCodeAt(end - 1)
        if (last >= 0xD800 && last <= 0xDBFF)
            end -= 1
        return text.substring(0, end) + "\u2026"
    }

    component Heading: Label {
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Theme.quilmSecondaryText
    }

    ColumnLayout {
        id: detailColumn
        objectName: "detailColumn"
        width: root.availableWidth - 32
        x: 16
        y: 16
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                MeetingTypeIndicator { type: root.detail.meetingType || "unknown"; showLabel: true; size: "large" }
                Label {
                    objectName: "detailTitle"
                    Layout.fillWidth: true
                    text: root.leading(root.detail.title || "", root.titleShown)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: Theme.quilmPrimaryText
                }
                QuilmButton {
                    objectName: "detailTitleMore"
                    visible: (root.detail.title || "").length > root.titleShown
                    text: qsTr("calendar_show_more")
                    onClicked: root.titleShown += 10 * root.titleStep
                }
                RowLayout {
                    visible: (root.detail.location || "") !== ""
                    Layout.fillWidth: true
                    spacing: 6
                    IconImage {
                        objectName: "locationIcon"
                        source: Theme.iconSource("location.fill")
                        sourceSize.width: 12
                        sourceSize.height: 12
                        color: Theme.quilmSecondaryText
                    }
                    Label {
                        objectName: "detailLocation"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        text: root.detail.location || ""
                        font.pixelSize: 13
                        color: Theme.quilmSecondaryText
                    }
                }
            }
            QuilmButton {
                objectName: "startRecordingButton"
                Layout.alignment: Qt.AlignTop
                enabled: !root.isRecordingActive
                text: root.isRecordingActive ? qsTr("recording") : qsTr("record")
                icon.source: Theme.iconSource(root.isRecordingActive ? "stop.circle.fill" : "record.circle")
                font: Qt.font({ pixelSize: 12, weight: Font.Medium })
                leftPadding: 10
                rightPadding: 10
                destructive: !root.isRecordingActive
                onClicked: root.startRecording()
            }
        }

        ColumnLayout {
            spacing: 6
            Heading { text: qsTr("calendar_time").toUpperCase() }
            Label { objectName: "detailDate"; text: root.detail.dateText || ""; font.pixelSize: 13; color: Theme.quilmPrimaryText }
            RowLayout {
                spacing: 8
                Label { objectName: "detailTime"; text: root.detail.timeText || ""; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.quilmPrimaryText }
                Label { text: "(" + (root.detail.duration || "") + ")"; font.pixelSize: 12; color: Theme.quilmSecondaryText }
            }
        }

        ColumnLayout {
            visible: root.attendees.length > 0
            Layout.fillWidth: true
            spacing: 8
            // the section's heading, as wide as the section, its chevron at the far end
            DisclosureRow {
                objectName: "attendeesToggle"
                Layout.fillWidth: true
                chevronAtEnd: true
                tint: Theme.quilmSecondaryText
                text: (qsTr("calendar_attendees") + " (" + Format.number(root.attendees.length) + ")").toUpperCase()
                expanded: root.isAttendeesExpanded
                onClicked: root.isAttendeesExpanded = !root.isAttendeesExpanded
            }
            // Rows are made only for the attendees in sight and reused while scrolling: an
            // invitation to thousands stays quick to open, and closing it gives their memory back.
            ListView {
                id: attendeeList
                objectName: "attendeeList"
                visible: Layout.preferredHeight > 0
                Layout.fillWidth: true
                // a first row's height lets the list make rows; then it grows with them, up to a
                // screenful; the rows open and close inside a short ease-in-out
                Layout.preferredHeight: root.isAttendeesExpanded ? Math.min(Math.max(contentHeight, count > 0 ? 40 : 0), 360) : 0
                Behavior on Layout.preferredHeight {
                    NumberAnimation { id: attendeesMotion; objectName: "attendeesMotion"; duration: 200; easing.type: Easing.InOutQuad }
                }
                opacity: root.isAttendeesExpanded ? 1 : 0
                Behavior on opacity {
                    NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
                }
                interactive: contentHeight > height
                clip: true
                spacing: 8
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                // the rows stay while they close
                model: root.isAttendeesExpanded || attendeesMotion.running ? root.attendees : []
                ScrollBar.vertical: QuilmScrollBar {}
                delegate: RowLayout {
                    id: attendeeRow
                    required property var modelData
                    required property int index
                    objectName: "attendeeRow_" + attendeeRow.index
                    width: ListView.view.width
                    spacing: 8
                    Rectangle {
                        objectName: "avatar"
                        implicitWidth: 24
                        implicitHeight: 24
                        radius: 12
                        color: attendeeRow.modelData.isOrganizer ? Theme.quilmAccentFill : Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.3)
                        Text { objectName: "attendeeInitials"; anchors.centerIn: parent; textFormat: Text.PlainText; text: attendeeRow.modelData.initials; font.pixelSize: 10; font.weight: Font.Medium; color: attendeeRow.modelData.isOrganizer ? "white" : Theme.quilmPrimaryText }
                    }
                    // name and address start right after the avatar; the rest of the row is empty
                    ColumnLayout {
                        spacing: 1
                        RowLayout {
                            Layout.fillWidth: false
                            Layout.alignment: Qt.AlignLeft
                            spacing: 4
                            Label { objectName: "attendeeName"; textFormat: Text.PlainText; text: attendeeRow.modelData.displayName; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.quilmPrimaryText }
                            // the organizer's badge, its text inset 4 at the sides and 1 above and below
                            Rectangle {
                                objectName: "organizerBadge"
                                visible: attendeeRow.modelData.isOrganizer
                                implicitWidth: organizerText.implicitWidth + 8
                                implicitHeight: organizerText.implicitHeight + 2
                                radius: 3
                                color: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.15)
                                Label {
                                    id: organizerText
                                    objectName: "organizerText"
                                    x: 4
                                    y: 1
                                    text: qsTr("calendar_organizer")
                                    font.pixelSize: 9
                                    color: Theme.quilmAccent
                                }
                            }
                        }
                        Label { objectName: "attendeeEmail"; Layout.alignment: Qt.AlignLeft; visible: attendeeRow.modelData.email !== ""; textFormat: Text.PlainText; text: attendeeRow.modelData.email; font.pixelSize: 10; color: Theme.quilmSecondaryText }
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }

        ColumnLayout {
            visible: (root.detail.notes || "") !== ""
            Layout.fillWidth: true
            spacing: 6
            Heading { text: qsTr("calendar_notes").toUpperCase() }
            Label {
                objectName: "detailNotes"
                Layout.fillWidth: true
                text: root.leading(root.detail.notes || "", root.notesShown)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.quilmSecondaryText
            }
            QuilmButton {
                objectName: "detailNotesMore"
                visible: (root.detail.notes || "").length > root.notesShown
                text: qsTr("calendar_show_more")
                onClicked: root.notesShown += root.notesStep
            }
        }

        ColumnLayout {
            visible: root.relatedRecordings.length > 0
            Layout.fillWidth: true
            spacing: 8
            Heading { text: (qsTr("calendar_related_recordings") + " (" + Format.number(root.relatedRecordings.length) + ")").toUpperCase() }
            Repeater {
                model: root.relatedRecordings
                Rectangle {
                    id: relatedRow
                    required property var modelData
                    objectName: "relatedRecording_" + relatedRow.modelData.id
                    Layout.fillWidth: true
                    implicitHeight: recordRow.implicitHeight + 16
                    radius: 6
                    color: Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.1)
                    RowLayout {
                        id: recordRow
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 8
                        IconImage { source: Theme.iconSource("waveform"); sourceSize.width: 12; sourceSize.height: 12; color: Theme.quilmAccent }
                        Label { Layout.fillWidth: true; textFormat: Text.PlainText; text: relatedRow.modelData.title; elide: Text.ElideRight; font.pixelSize: 12; color: Theme.quilmPrimaryText }
                        Label { text: relatedRow.modelData.duration; font.pixelSize: 10; color: Theme.quilmSecondaryText }
                    }
                }
            }
        }
    }
}
