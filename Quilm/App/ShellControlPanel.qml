import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.DesignSystem

// The top strip of the main screen with the ways to the other screens. The recording controls
// join it when recording lands.
Rectangle {
    id: root

    signal showHistory()
    signal showCalendar()
    signal showSettings()

    color: palette.window

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        spacing: Theme.spacingS

        Label {
            text: "Quilm"
            font: QuilmTypography.headline
            Layout.fillWidth: true
        }
        ToolButton {
            objectName: "historyButton"
            icon.source: Theme.iconSource("folder")
            ToolTip.text: qsTr("knowledge_base")
            ToolTip.visible: hovered
            onClicked: root.showHistory()
        }
        ToolButton {
            objectName: "calendarButton"
            icon.source: Theme.iconSource("calendar")
            ToolTip.text: qsTr("calendar")
            ToolTip.visible: hovered
            onClicked: root.showCalendar()
        }
        ToolButton {
            objectName: "settingsButton"
            icon.source: Theme.iconSource("gearshape")
            ToolTip.text: qsTr("settings")
            ToolTip.visible: hovered
            onClicked: root.showSettings()
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: palette.mid
    }
}
