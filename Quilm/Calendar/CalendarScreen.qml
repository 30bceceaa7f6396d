import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Calendar
import Quilm.DesignSystem

// The calendar screen: month grid and the chosen day's events on the left, the chosen event's
// detail on the right; a prompt to connect a calendar while none is connected.
Rectangle {
    id: root
    objectName: "calendarScreen"

    property string initialEventId: ""
    property bool isRecordingActive: false
    signal back()
    /** @p event is a CalendarEvent, @p type its classified type's raw value. */
    signal startRecording(var event, string type)

    readonly property bool anyConnected: CalendarService.connectedProviders.length > 0
    // A JavaScript array of the connected providers' ids, for the button's text.
    readonly property var connectedIds: CalendarService.connectedProviders
    // Connected calendars whose last read failed: id to "signInAgain" or "retry".
    readonly property var problems: CalendarService.providerProblems
    readonly property string googleProblem: problems["google"] || ""
    color: Theme.quilmBackground

    CalendarScreenModel {
        id: screen
        initialEventId: root.initialEventId
    }
    Component.onCompleted: screen.load()
    // A calendar connected (or disconnected) from here: its events come (or go) at once.
    Connections {
        target: CalendarService
        function onConnectedProvidersChanged() { screen.load() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The window's one header; an open event's "back" returns to the calendar first.
        ScreenHeader {
            objectName: "screenHeader"
            Layout.fillWidth: true
            title: qsTr("calendar")
            customBackTitle: screen.hasSelectedEvent ? qsTr("calendar") : undefined
            onBack: screen.hasSelectedEvent ? screen.clearSelection() : root.back()

            // The connected calendars at a glance: a green dot and each one's symbol (a warning
            // sign for one that cannot be read); with none, an offer to connect one.
            AbstractButton {
                id: managementButton
                objectName: "calendarManagementButton"
                // what it stands for, for assistive technology
                Accessible.name: root.anyConnected
                                 ? root.connectedIds.map(id => id === "apple" ? qsTr("apple_calendar") : qsTr("google_calendar")).join(", ")
                                 : qsTr("connect_calendar")
                leftPadding: 8
                rightPadding: 8
                topPadding: 4
                bottomPadding: 4
                // drawn as tight as its content, pressed anywhere within a 24 px target
                readonly property real drawnHeight: implicitContentHeight + topPadding + bottomPadding
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: Math.max(24, drawnHeight)
                topInset: (height - drawnHeight) / 2
                bottomInset: (height - drawnHeight) / 2
                onClicked: management.visible ? management.close() : management.openFrom(managementButton)
                background: Rectangle {
                    objectName: "managementBackground"
                    radius: 6
                    color: Qt.rgba(Theme.quilmSecondaryBackground.r, Theme.quilmSecondaryBackground.g, Theme.quilmSecondaryBackground.b, 0.8)
                    // the header is drawn in the same colour: the line gives the button its shape
                    border.color: Theme.quilmSeparator
                    border.width: 1
                }
                contentItem: RowLayout {
                    spacing: 6
                    Rectangle {
                        objectName: "connectedDot"
                        visible: root.anyConnected
                        implicitWidth: 6
                        implicitHeight: 6
                        radius: 3
                        color: Theme.quilmSuccess
                    }
                    Repeater {
                        model: root.anyConnected ? root.connectedIds : []
                        IconImage {
                            required property string modelData
                            objectName: "providerIcon_" + modelData
                            source: Theme.iconSource(root.problems[modelData] ? "exclamationmark.triangle.fill" : problemFlows.symbolOf(modelData))
                            sourceSize.width: 11
                            sourceSize.height: 11
                            color: root.problems[modelData] ? Theme.quilmWarning : Theme.quilmSecondaryText
                        }
                    }
                    IconImage {
                        objectName: "managementChevron"
                        visible: root.anyConnected
                        source: Theme.iconSource("chevron.down")
                        sourceSize.width: 8
                        sourceSize.height: 8
                        color: Theme.quilmSecondaryText
                    }
                    IconImage {
                        objectName: "connectSymbol"
                        visible: !root.anyConnected
                        source: Theme.iconSource("calendar.badge.plus")
                        sourceSize.width: 14
                        sourceSize.height: 14
                        color: Theme.quilmAccent
                    }
                    Text {
                        objectName: "connectText"
                        visible: !root.anyConnected
                        text: qsTr("connect_calendar")
                        font.pixelSize: 11
                        color: Theme.quilmAccent
                    }
                }
                CalendarManagementPopover {
                    id: management
                    y: managementButton.height
                    x: managementButton.width - width
                }
            }
        }

        // A connected Google Calendar that cannot be read: what is wrong and what to do, here
        // where its events are missing.
        Rectangle {
            objectName: "calendarProblem"
            visible: root.googleProblem !== ""
            Layout.fillWidth: true
            implicitHeight: problemRow.implicitHeight + 12
            color: Theme.quilmRaised
            CalendarConnections {
                id: problemFlows
                // a new grant: read again
                onFlowFinished: screen.load()
            }
            RowLayout {
                id: problemRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                Label {
                    objectName: "calendarProblemText"
                    Layout.fillWidth: true
                    // a sign-in again that failed says why
                    text: problemFlows.googleProblem !== "" ? qsTr(problemFlows.googleProblem)
                          : root.googleProblem === "signInAgain" ? qsTr("google_calendar_sign_in_again_message")
                                                                 : qsTr("google_calendar_retry_message")
                    wrapMode: Text.WordWrap
                    font: QuilmTypography.body
                    color: Theme.quilmPrimaryText
                }
                BusyIndicator {
                    visible: problemFlows.isConnectingGoogle
                    running: visible
                    Layout.preferredHeight: 20
                    Layout.preferredWidth: 20
                }
                QuilmButton {
                    objectName: "calendarProblemAction"
                    visible: !problemFlows.isConnectingGoogle
                    isPrimary: true
                    text: root.googleProblem === "signInAgain" ? qsTr("sign_in_again") : qsTr("try_again")
                    onClicked: root.googleProblem === "signInAgain" ? problemFlows.connectGoogleCalendar() : screen.load()
                }
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.anyConnected ? splitView : connectPrompt
        }
    }

    Component {
        id: connectPrompt
        ColumnLayout {
            objectName: "connectPrompt"
            spacing: 20
            Item { Layout.fillHeight: true }
            IconImage { objectName: "connectPromptIcon"; Layout.alignment: Qt.AlignHCenter; source: Theme.iconSource("calendar.badge.plus"); sourceSize.width: 48; sourceSize.height: 48; color: Theme.quilmSecondaryText }
            Label { objectName: "connectPromptTitle"; Layout.alignment: Qt.AlignHCenter; text: qsTr("connect_calendar_title"); font: QuilmTypography.headline; color: Theme.quilmPrimaryText }
            Label {
                objectName: "connectPromptText"
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("connect_calendar_description")
                font: QuilmTypography.caption
                color: Theme.quilmSecondaryText
            }
            QuilmButton {
                id: connectPromptButton
                objectName: "connectPromptButton"
                isPrimary: true
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("connect_calendar")
                onClicked: management.openFrom(connectPromptButton)
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: splitView
        SplitView {
            objectName: "calendarSplitView"
            orientation: Qt.Horizontal

            ColumnLayout {
                SplitView.minimumWidth: 280
                SplitView.preferredWidth: 300
                SplitView.maximumWidth: 320
                spacing: 0
                CalendarMonthView {
                    id: monthView
                    Layout.fillWidth: true
                    selectedDate: screen.selectedDate
                    eventDays: screen.eventDays
                    onDayPicked: (iso) => screen.selectDate(iso)
                    onDayOpened: dayList.focusFirstRow()
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.quilmCard }
                ColumnLayout {
                    objectName: "dateHeader"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 2
                    Label { text: screen.selectedWeekday; font.pixelSize: 11; font.weight: Font.Medium; color: Theme.quilmAccent }
                    Label { text: screen.selectedDateText; font.pixelSize: 16; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText }
                }
                EventListView {
                    id: dayList
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    rows: screen.dayRows
                    loading: screen.isLoading
                    onEventChosen: (id) => screen.selectEvent(id)
                    Rectangle {
                        anchors.fill: parent
                        visible: screen.isLoading
                        color: Qt.rgba(Theme.quilmBackground.r, Theme.quilmBackground.g, Theme.quilmBackground.b, 0.8)
                        BusyIndicator { objectName: "loadingIndicator"; anchors.centerIn: parent; running: parent.visible }
                    }
                }
            }

            Item {
                SplitView.minimumWidth: 300
                SplitView.fillWidth: true
                ColumnLayout {
                    objectName: "emptyDetail"
                    anchors.centerIn: parent
                    visible: !screen.hasSelectedEvent
                    spacing: 12
                    IconImage { objectName: "emptyDetailIcon"; Layout.alignment: Qt.AlignHCenter; source: Theme.iconSource("calendar"); sourceSize.width: 40; sourceSize.height: 40; color: Theme.quilmSecondaryText }
                    Label { objectName: "emptyDetailText"; Layout.alignment: Qt.AlignHCenter; text: qsTr("calendar_select_event"); font: QuilmTypography.subheadline; color: Theme.quilmSecondaryText }
                }
                EventDetailView {
                    id: detailView
                    anchors.fill: parent
                    visible: screen.hasSelectedEvent
                    // The event closed (Escape, "back") while the keyboard was in its detail: the
                    // keyboard goes to the event's row in the day's list, or to the month grid.
                    property string shownId: ""
                    property bool heldFocus: false
                    onDetailChanged: if (screen.hasSelectedEvent) shownId = screen.detail.id || ""
                    onActiveFocusChanged: if (visible) heldFocus = activeFocus
                    Connections {
                        target: screen
                        function onSelectedEventChanged() {
                            if (screen.hasSelectedEvent || !detailView.heldFocus)
                                return
                            detailView.heldFocus = false
                            const id = detailView.shownId
                            // once the detail is hidden and the rows are made for the new selection
                            Qt.callLater(() => { if (!dayList.focusRowOf(id)) monthView.focusGrid() })
                        }
                    }
                    detail: screen.detail
                    relatedRecordings: screen.relatedRecordings
                    isRecordingActive: root.isRecordingActive
                    onStartRecording: root.startRecording(screen.selectedEventValue(), screen.detail.meetingType || "unknown")
                }
            }
        }
    }
}
