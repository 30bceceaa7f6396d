import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Calendar
import Quilm.DesignSystem

// The settings page's calendar section: one row per calendar provider with connect, a spinner
// while connecting, or a checkmark and disconnect.
ColumnLayout {
    id: root
    objectName: "calendarConnectionsSection"
    spacing: 12

    CalendarConnections { id: flows }

    Label {
        objectName: "sectionHeader"
        text: qsTr("calendar_connections")
        font: Qt.font({ pixelSize: QuilmTypography.subheadline.pixelSize, weight: Font.DemiBold })
        color: Theme.quilmPrimaryText
    }

    Repeater {
        model: ["apple", "google"]
        Rectangle {
            id: row
            required property string modelData
            readonly property bool connected: CalendarService.connectedProviders.indexOf(modelData) >= 0
            readonly property bool connecting: modelData === "apple" ? flows.isConnectingApple : flows.isConnectingGoogle
            readonly property bool unavailable: modelData === "google" && !flows.isGoogleAvailable
            objectName: "calendarRow_" + modelData
            Layout.fillWidth: true
            implicitHeight: content.implicitHeight + 16
            radius: 8
            color: Theme.quilmSecondaryBackground

            RowLayout {
                id: content
                anchors.fill: parent
                anchors.margins: 8
                spacing: 0
                // the provider's symbol in a frame of its own, so both names start at one place
                Item {
                    implicitWidth: 24
                    implicitHeight: 16
                    IconImage {
                        objectName: "providerIcon"
                        anchors.centerIn: parent
                        source: Theme.iconSource(flows.symbolOf(row.modelData))
                        sourceSize.width: 16
                        sourceSize.height: 16
                        color: Theme.quilmSecondaryText
                    }
                }
                Label {
                    objectName: "providerName"
                    Layout.leftMargin: 8
                    text: row.modelData === "apple" ? qsTr("apple_calendar") : qsTr("google_calendar")
                    font: QuilmTypography.body
                    color: Theme.quilmPrimaryText
                }
                Item { Layout.fillWidth: true }
                BusyIndicator { visible: row.connecting; running: visible; Layout.preferredHeight: 20; Layout.preferredWidth: 20 }
                IconImage { objectName: "connectedMark"; visible: !row.connecting && row.connected; source: Theme.iconSource("checkmark.circle.fill"); sourceSize.width: 14; sourceSize.height: 14; color: Theme.quilmSuccess }
                QuilmButton {
                    objectName: "rowDisconnect_" + row.modelData
                    textOnly: true
                    destructive: true
                    visible: !row.connecting && row.connected
                    // its text 8 px after the checkmark
                    Layout.leftMargin: 8
                    leftPadding: 0
                    rightPadding: 0
                    font: QuilmTypography.caption
                    text: qsTr("disconnect")
                    onClicked: flows.disconnectProvider(row.modelData)
                }
                // Without a Google client in this build there is nothing to connect to: it says so.
                Label {
                    objectName: "rowUnavailable_" + row.modelData
                    visible: row.unavailable && !row.connected
                    text: qsTr("google_sign_in_unavailable")
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                    wrapMode: Text.WordWrap
                    Layout.maximumWidth: 260
                }
                QuilmButton {
                    objectName: "rowConnect_" + row.modelData
                    textOnly: true
                    visible: !row.connecting && !row.connected && !row.unavailable
                    rightPadding: 0
                    font: QuilmTypography.caption
                    text: qsTr("connect")
                    onClicked: row.modelData === "apple" ? flows.connectAppleCalendar() : flows.connectGoogleCalendar()
                }
            }
        }
    }

    // A Google connection that failed (declined, no network, refused) says why, below its row.
    Label {
        objectName: "rowProblem_google"
        visible: flows.googleProblem !== "" && CalendarService.connectedProviders.indexOf("google") < 0
        Layout.fillWidth: true
        text: qsTr(flows.googleProblem)
        textFormat: Text.PlainText
        font: QuilmTypography.caption
        color: Theme.quilmErrorText
        wrapMode: Text.WordWrap
    }
}
