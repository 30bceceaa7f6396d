pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Calendar
import Quilm.DesignSystem

// The chosen day's events, by start time; choosing a row opens its detail.
Item {
    id: root
    objectName: "eventListView"

    /** Rows of CalendarScreenModel.dayRows. */
    property var rows: []
    /** The day's events are being fetched: no "No events" yet (a spinner covers the list). */
    property bool loading: false
    signal eventChosen(string id)

    /** The row the keyboard is on: the rows are made anew whenever they change (a choice, a type
        that arrives), and the keyboard stays with that event. */
    property string keyboardRowId: ""
    onRowsChanged: {
        refocus.restart()
        noteLater.restart()
    }
    Timer { id: noteLater; interval: 0; onTriggered: root.noteSelection() }
    /** The event whose row was drawn selected: a row made anew starts from it. */
    property string litId: ""
    function noteSelection(): void {
        const selected = root.rows.find(row => row.isSelected)
        root.litId = selected ? selected.id : ""
    }
    Timer { id: refocus; interval: 0; onTriggered: root.restoreRowFocus() }
    function restoreRowFocus(): void {
        if (!list.activeFocus || root.keyboardRowId === "")
            return
        const index = root.rows.findIndex(row => row.id === root.keyboardRowId)
        if (index < 0)
            return
        list.positionViewAtIndex(index, ListView.Contain)
        const item = list.itemAtIndex(index)
        if (item)
            item.forceActiveFocus(Qt.TabFocusReason)
    }

    /** Gives the keyboard to the first of the day's events (after Return on the month grid). */
    function focusFirstRow(): void {
        if (root.rows.length === 0)
            return
        list.positionViewAtBeginning()
        list.currentIndex = 0
        const first = list.itemAtIndex(0)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
    }

    /** Gives the keyboard to the row of event @p id; false when the day has no such row. */
    function focusRowOf(id: string): bool {
        const index = root.rows.findIndex(row => row.id === id)
        if (index < 0)
            return false
        // (the rows may just have been made anew: lay them out now)
        list.forceLayout()
        list.positionViewAtIndex(index, ListView.Contain)
        list.currentIndex = index
        const item = list.itemAtIndex(index)
        if (item)
            item.forceActiveFocus(Qt.TabFocusReason)
        return item !== null
    }

    readonly property var typeColors: ({
        interview: "#D08CF7", sales: "#34C759", standup: "#FF9500", oneOnOne: "#8CC4FF", teamMeeting: "#32ADE6",
        clientCall: "#9896FA", presentation: "#FF6482", brainstorm: "#FFCC00"
    })

    ColumnLayout {
        objectName: "noEvents"
        anchors.centerIn: parent
        visible: root.rows.length === 0 && !root.loading
        spacing: 12
        IconImage { objectName: "noEventsIcon"; Layout.alignment: Qt.AlignHCenter; source: Theme.iconSource("calendar.badge.minus"); sourceSize.width: 32; sourceSize.height: 32; color: Theme.quilmSecondaryText }
        Label { objectName: "noEventsText"; Layout.alignment: Qt.AlignHCenter; text: qsTr("calendar_no_events"); font: QuilmTypography.subheadline; color: Theme.quilmSecondaryText }
    }

    ListView {
        id: list
        objectName: "dayEventList"
        anchors.fill: parent
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        visible: root.rows.length > 0
        spacing: 4
        clip: true
        model: root.rows
        ScrollBar.vertical: QuilmScrollBar {}

        delegate: AbstractButton {
            id: row
            required property var modelData
            required property int index
            objectName: "dayEventRow_" + index
            width: ListView.view.width
            implicitHeight: implicitContentHeight + 16
            leftPadding: 10
            rightPadding: 10
            focusPolicy: Qt.StrongFocus
            onClicked: root.eventChosen(modelData.id)
            Keys.onReturnPressed: root.eventChosen(modelData.id)
            Keys.onEnterPressed: root.eventChosen(modelData.id)
            // A row reached with the keyboard is scrolled wholly into sight.
            onActiveFocusChanged: {
                if (!activeFocus)
                    return
                root.keyboardRowId = row.modelData.id
                ListView.view.positionViewAtIndex(row.index, ListView.Contain)
            }

            // The rows are made anew when the choice changes: each starts as its event's row
            // looked before and eases into its state.
            property bool lit: modelData.id === root.litId
            Timer {
                interval: 0
                running: true
                onTriggered: row.lit = Qt.binding(() => row.modelData.isSelected)
            }
            background: Rectangle {
                objectName: "rowSelection"
                radius: 6
                color: row.lit ? Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.15) : "transparent"
                Behavior on color {
                    ColorAnimation { duration: 150; easing.type: Easing.InOutQuad }
                }
            }

            contentItem: RowLayout {
                spacing: 10
                ColumnLayout {
                    Layout.preferredWidth: 45
                    spacing: 2
                    Label { Layout.alignment: Qt.AlignRight; text: row.modelData.startTime; font.family: "monospace"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.quilmPrimaryText }
                    Label { Layout.alignment: Qt.AlignRight; text: row.modelData.endTime; font.family: "monospace"; font.pixelSize: 10; color: Theme.quilmSecondaryText }
                }
                Rectangle {
                    Layout.preferredWidth: 3
                    Layout.fillHeight: true
                    radius: 2
                    color: root.typeColors[row.modelData.meetingType] || Theme.quilmSecondaryText
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        objectName: "rowTitle"
                        Layout.fillWidth: true
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.quilmPrimaryText
                    }
                    // The details wrap onto a further line rather than be cut or run into the
                    // provider's dot: in the narrow pane a long type name (Russian) leaves no
                    // room for all of them on one. The marks are as high as the chip, their
                    // symbols and texts on its middle line.
                    Flow {
                        id: details
                        Layout.fillWidth: true
                        spacing: 8
                        MeetingTypeIndicator {
                            id: typeChip
                            type: row.modelData.meetingType
                            showLabel: true
                            size: "compact"
                            maximumWidth: details.width > 0 ? details.width : Infinity
                        }
                        Row {
                            objectName: "attendees"
                            visible: row.modelData.attendeeCount >= 2
                            height: typeChip.height
                            spacing: 2
                            IconImage {
                                objectName: "attendeesIcon"
                                anchors.verticalCenter: parent.verticalCenter
                                source: Theme.iconSource("person.2")
                                sourceSize.width: 9
                                sourceSize.height: 9
                                color: Theme.quilmSecondaryText
                            }
                            Label { objectName: "attendeeCount"; anchors.verticalCenter: parent.verticalCenter; text: row.modelData.attendeeCount; font.pixelSize: 10; color: Theme.quilmSecondaryText }
                        }
                        Row {
                            objectName: "locationMark"
                            visible: row.modelData.location !== ""
                            height: typeChip.height
                            spacing: 2
                            // one line, cut at its end when the place is longer than the line
                            width: Math.min(implicitWidth, details.width)
                            IconImage {
                                id: locationIcon
                                objectName: "rowLocationIcon"
                                anchors.verticalCenter: parent.verticalCenter
                                source: Theme.iconSource("location")
                                sourceSize.width: 9
                                sourceSize.height: 9
                                color: Theme.quilmSecondaryText
                            }
                            Label {
                                objectName: "rowLocation"
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, details.width - locationIcon.width - parent.spacing)
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: row.modelData.location
                                font.pixelSize: 10
                                color: Theme.quilmSecondaryText
                            }
                        }
                    }
                }
                Rectangle {
                    objectName: "providerDot"
                    width: 6
                    height: 6
                    radius: 3
                    color: row.modelData.providerId === "apple" ? "orange" : row.modelData.providerId === "google" ? "cyan" : Theme.quilmSecondaryText
                }
                // the duration at the row's far end, kept whole whatever the title
                Label {
                    objectName: "durationBadge"
                    Layout.alignment: Qt.AlignVCenter
                    text: row.modelData.duration
                    font.pixelSize: 10
                    color: Theme.quilmSecondaryText
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 2
                    bottomPadding: 2
                    background: Rectangle { radius: 4; color: Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.1) }
                }
            }
        }
    }
}
