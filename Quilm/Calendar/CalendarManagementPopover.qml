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
    // It holds the keyboard while open: Tab goes round its own controls and Escape reaches it.
    focus: true

    /** The button that opened it, which has the keyboard back once it closes; the one it hangs from when not given. */
    property Item opener: null
    // whether the control that last had the keyboard in it showed the focus ring
    property bool hadRing: false

    /** Opens it from @p button (the button it hangs from or another one). */
    function openFrom(button: Item): void {
        root.opener = button
        root.open()
    }

    /**
     * Gives the keyboard to the first row's button that changes nothing unasked (never a
     * "Disconnect"), or to the close button when no row has one.
     */
    function focusFirst(): void {
        const first = DialogFocus.safeControl(divider, false, root.contentItem)
        DialogFocus.focusWithRing(first ? first : closeButton)
    }

    onOpened: root.focusFirst()
    Connections {
        target: root.visible ? root.contentItem.Window.window : null
        function onActiveFocusItemChanged(): void {
            const item = root.contentItem.Window.activeFocusItem
            if (!item || !root.holds(item))
                return
            root.hadRing = DialogFocus.showsRing(item)
            // A row that goes (its calendar connected or disconnected) leaves the keyboard with
            // the popover itself: it goes back to the first row.
            if (root.opened && item === root.contentItem.parent)
                Qt.callLater(root.focusFirst)
        }
    }
    // Once closed, the keyboard goes back to its button, or to the one it hangs from when that has
    // gone (the connect prompt it replaced), unless a control clicked outside it has taken it.
    onClosed: {
        const window = root.parent ? root.parent.Window.window : null
        const restored = window ? window.activeFocusItem : null
        Qt.callLater(() => {
            const back = root.opener && root.opener.visible ? root.opener : root.parent
            if (!back || !window || window.activeFocusItem !== restored)
                return
            if (root.hadRing)
                DialogFocus.focusWithRing(back)
            else
                back.forceActiveFocus(Qt.PopupFocusReason)
        })
    }

    /** Whether @p item lies inside the popover (or is the popover itself). */
    function holds(item: Item): bool {
        return DialogFocus.isInside(item, root.contentItem.parent)
    }

    readonly property var connected: CalendarService.connectedProviders
    readonly property bool allConnected: connected.indexOf("apple") >= 0 && connected.indexOf("google") >= 0

    CalendarConnections { id: flows }

    // A provider's symbol, in its colour, in a frame of 24 so the names line up.
    component ProviderIcon: Item {
        id: providerIcon
        required property string providerId
        /** The provider's bundled symbol (CalendarConnections.symbolOf()). */
        required property string symbol
        implicitWidth: 24
        implicitHeight: 16
        IconImage {
            objectName: "providerIcon"
            anchors.centerIn: parent
            source: Theme.iconSource(providerIcon.symbol)
            sourceSize.width: 16
            sourceSize.height: 16
            color: providerIcon.providerId === "apple" ? "orange" : "cyan"
        }
    }
    component ProviderName: Label {
        required property string providerId
        objectName: "providerName"
        text: providerId === "apple" ? qsTr("apple_calendar") : qsTr("google_calendar")
        font: QuilmTypography.body
        color: Theme.quilmPrimaryText
    }

    background: SheetBackground {}

    // The popup's one child: it sizes the popup.
    ColumnLayout {
        spacing: 16

        RowLayout {
            // the header's label: the symbol and the title, both in the headline style
            IconImage {
                objectName: "popoverSymbol"
                source: Theme.iconSource("calendar")
                sourceSize.width: QuilmTypography.headline.pixelSize
                sourceSize.height: QuilmTypography.headline.pixelSize
                color: Theme.quilmPrimaryText
            }
            Label { objectName: "popoverTitle"; text: qsTr("calendars"); font: QuilmTypography.headline; color: Theme.quilmPrimaryText }
            Item { Layout.fillWidth: true }
            ActionIconButton {
                id: closeButton
                objectName: "closePopoverButton"
                systemName: "xmark.circle.fill"
                color: Theme.quilmSecondaryText
                onClicked: root.close()
            }
        }
        Rectangle { id: divider; Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.quilmSecondaryBackground }

        ColumnLayout {
            visible: root.connected.length > 0
            spacing: 8
            Label { text: qsTr("connected").toUpperCase(); font: QuilmTypography.caption; color: Theme.quilmSecondaryText }
            Repeater {
                model: root.connected
                Rectangle {
                    id: connectedRow
                    required property string modelData
                    readonly property string problem: CalendarService.providerProblems[modelData] || ""
                    objectName: "connectedRow_" + modelData
                    Layout.fillWidth: true
                    implicitWidth: connectedContent.implicitWidth + 24
                    implicitHeight: connectedContent.implicitHeight + 20
                    radius: 8
                    color: Theme.quilmSecondaryBackground
                    ColumnLayout {
                        id: connectedContent
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        spacing: 6
                        RowLayout {
                            ProviderIcon { providerId: connectedRow.modelData; symbol: flows.symbolOf(connectedRow.modelData) }
                            ColumnLayout {
                                spacing: 2
                                ProviderName { providerId: connectedRow.modelData }
                                Label {
                                    objectName: "connectedState"
                                    // a calendar that cannot be read is not shown as fine
                                    text: connectedRow.problem === "signInAgain" ? qsTr("google_calendar_access_lost")
                                          : connectedRow.problem === "retry" ? qsTr("google_calendar_unreachable")
                                          : connectedRow.modelData !== "apple" ? qsTr("google_account")
                                          : CalendarService.availableCalendarCount === 0 ? qsTr("system_calendars")
                                          : qsTr("calendars_count", "", CalendarService.availableCalendarCount)
                                    font: QuilmTypography.caption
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
                            rightPadding: 0
                            font: QuilmTypography.caption
                            text: qsTr("disconnect")
                            onClicked: flows.disconnectProvider(connectedRow.modelData)
                        }
                    }
                }
            }
        }

        ColumnLayout {
            visible: !root.allConnected
            spacing: 8
            Label { text: qsTr("add_calendar").toUpperCase(); font: QuilmTypography.caption; color: Theme.quilmSecondaryText }
            Repeater {
                // Every provider has a row; the connected ones hide theirs.
                model: ["apple", "google"]
                Rectangle {
                    id: addRow
                    required property string modelData
                    objectName: "addRow_" + modelData
                    visible: root.connected.indexOf(modelData) < 0
                    readonly property bool connecting: modelData === "apple" ? flows.isConnectingApple : flows.isConnectingGoogle
                    // Without a Google client in this build there is nothing to connect to: it says so.
                    readonly property bool unavailable: modelData === "google" && !flows.isGoogleAvailable
                    Layout.fillWidth: true
                    implicitWidth: addContent.implicitWidth + 24
                    implicitHeight: addContent.implicitHeight + 16
                    radius: 8
                    color: Theme.quilmSecondaryBackground
                    RowLayout {
                        id: addContent
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        anchors.topMargin: 8
                        anchors.bottomMargin: 8
                        ProviderIcon { providerId: addRow.modelData; symbol: flows.symbolOf(addRow.modelData) }
                        ProviderName { providerId: addRow.modelData }
                        Item { Layout.fillWidth: true }
                        BusyIndicator { visible: addRow.connecting; running: visible; Layout.preferredHeight: 20; Layout.preferredWidth: 20 }
                        Label {
                            objectName: "connectUnavailable_" + addRow.modelData
                            visible: addRow.unavailable
                            text: qsTr("google_sign_in_unavailable")
                            font: QuilmTypography.caption
                            color: Theme.quilmSecondaryText
                            wrapMode: Text.WordWrap
                            Layout.maximumWidth: 150
                        }
                        QuilmButton {
                            objectName: "connectButton_" + addRow.modelData
                            isPrimary: true
                            small: true
                            visible: !addRow.connecting && !addRow.unavailable
                            text: qsTr("connect")
                            onClicked: addRow.modelData === "apple" ? flows.connectAppleCalendar() : flows.connectGoogleCalendar()
                        }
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
