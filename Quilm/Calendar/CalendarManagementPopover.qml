pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Calendar
import Quilm.DesignSystem

// The calendar screen's connections popover: the connected calendars with a way to disconnect,
// and the ones that can still be added.
Popup {
    id: root
    objectName: "calendarManagementPopover"

    // At least 280 wide; wider where a language's labels need it ("Подключить" beside a calendar's name).
    width: Math.max(280, implicitContentWidth + leftPadding + rightPadding)
    padding: 12
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    // It takes the keyboard focus while open, so Escape reaches it.
    focus: true

    readonly property var connected: CalendarService.connectedProviders
    readonly property bool allConnected: connected.indexOf("apple") >= 0 && connected.indexOf("google") >= 0

    CalendarConnections { id: flows }

    background: SheetBackground {}

    // The popup's one child: it sizes the popup.
    ColumnLayout {
        spacing: 16

        RowLayout {
            Label { text: qsTr("calendars"); font.bold: true; color: Theme.quilmPrimaryText }
            Item { Layout.fillWidth: true }
            ActionIconButton {
                objectName: "closePopoverButton"
                systemName: "xmark.circle.fill"
                color: Theme.quilmSecondaryText
                onClicked: root.close()
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.quilmSecondaryBackground }

        ColumnLayout {
            visible: root.connected.length > 0
            spacing: 8
            Label { text: qsTr("connected").toUpperCase(); font.pixelSize: 10; color: Theme.quilmSecondaryText }
            Repeater {
                model: root.connected
                ColumnLayout {
                    id: connectedRow
                    required property string modelData
                    readonly property string problem: CalendarService.providerProblems[modelData] || ""
                    objectName: "connectedRow_" + modelData
                    spacing: 6
                    RowLayout {
                        ColumnLayout {
                            spacing: 2
                            Label { text: connectedRow.modelData === "apple" ? qsTr("apple_calendar") : qsTr("google_calendar"); color: Theme.quilmPrimaryText }
                            Label {
                                objectName: "connectedState"
                                // a calendar that cannot be read is not shown as fine
                                text: connectedRow.problem === "signInAgain" ? qsTr("google_calendar_access_lost")
                                      : connectedRow.problem === "retry" ? qsTr("google_calendar_unreachable")
                                      : connectedRow.modelData !== "apple" ? qsTr("google_account")
                                      : CalendarService.availableCalendarCount === 0 ? qsTr("system_calendars")
                                      : qsTr("calendars_count", "", CalendarService.availableCalendarCount)
                                font.pixelSize: 10
                                color: connectedRow.problem !== "" ? Theme.quilmPrimaryText : Theme.quilmSecondaryText
                            }
                        }
                        Item { Layout.fillWidth: true }
                        IconImage {
                            objectName: "connectedMark"
                            source: Theme.iconSource(connectedRow.problem !== "" ? "exclamationmark.triangle.fill" : "checkmark.circle.fill")
                            color: connectedRow.problem !== "" ? Theme.quilmWarning : Theme.quilmSuccess
                            sourceSize.width: 14
                            sourceSize.height: 14
                        }
                    }
                    QuilmButton {
                        objectName: "disconnectButton_" + connectedRow.modelData
                        textOnly: true
                        destructive: true
                        Layout.alignment: Qt.AlignRight
                        text: qsTr("disconnect")
                        onClicked: flows.disconnectProvider(connectedRow.modelData)
                    }
                }
            }
        }

        ColumnLayout {
            visible: !root.allConnected
            spacing: 8
            Label { text: qsTr("add_calendar").toUpperCase(); font.pixelSize: 10; color: Theme.quilmSecondaryText }
            Repeater {
                // Every provider has a row; the connected ones hide theirs.
                model: ["apple", "google"]
                RowLayout {
                    id: addRow
                    required property string modelData
                    objectName: "addRow_" + modelData
                    visible: root.connected.indexOf(modelData) < 0
                    readonly property bool connecting: modelData === "apple" ? flows.isConnectingApple : flows.isConnectingGoogle
                    // Without a Google client in this build there is nothing to connect to: it says so.
                    readonly property bool unavailable: modelData === "google" && !flows.isGoogleAvailable
                    Label { text: addRow.modelData === "apple" ? qsTr("apple_calendar") : qsTr("google_calendar"); color: Theme.quilmPrimaryText }
                    Item { Layout.fillWidth: true }
                    BusyIndicator { visible: addRow.connecting; running: visible; Layout.preferredHeight: 20; Layout.preferredWidth: 20 }
                    Label {
                        objectName: "connectUnavailable_" + addRow.modelData
                        visible: addRow.unavailable
                        text: qsTr("google_sign_in_unavailable")
                        font.pixelSize: 10
                        color: Theme.quilmSecondaryText
                        wrapMode: Text.WordWrap
                        Layout.maximumWidth: 150
                    }
                    QuilmButton {
                        objectName: "connectButton_" + addRow.modelData
                        isPrimary: true
                        visible: !addRow.connecting && !addRow.unavailable
                        text: qsTr("connect")
                        onClicked: addRow.modelData === "apple" ? flows.connectAppleCalendar() : flows.connectGoogleCalendar()
                    }
                }
            }
            // A Google connection that failed (declined, no network, refused) says why here.
            Label {
                objectName: "connectProblem_google"
                visible: flows.googleProblem !== "" && root.connected.indexOf("google") < 0
                Layout.fillWidth: true
                Layout.maximumWidth: 256
                text: qsTr(flows.googleProblem)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Theme.quilmErrorText
                wrapMode: Text.WordWrap
            }
        }
    }
}
