pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Calendar
import Quilm.DesignSystem

// The month grid: six weeks of the displayed month, today, the selected day and the days with
// events marked; picking a day reports it. Names follow the system locale.
ColumnLayout {
    id: root
    objectName: "calendarMonthView"

    /** "yyyy-MM-dd" */
    property string selectedDate: ""
    property var eventDays: []
    signal dayPicked(string iso)

    spacing: 8

    CalendarMonthModel { id: month }
    // The grid opens on the selected day's month once; afterwards only the arrows move it.
    Component.onCompleted: if (selectedDate !== "") month.showMonthOf(selectedDate)

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 12
        Layout.bottomMargin: 0
        ToolButton { objectName: "previousMonthButton"; icon.source: Theme.iconSource("chevron.left"); onClicked: month.previousMonth() }
        Item { Layout.fillWidth: true }
        Label { objectName: "monthTitle"; text: month.monthTitle; font.pixelSize: 14; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText }
        Item { Layout.fillWidth: true }
        ToolButton { objectName: "nextMonthButton"; icon.source: Theme.iconSource("chevron.right"); onClicked: month.nextMonth() }
    }

    GridLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 12
        columns: 7
        rowSpacing: 4
        columnSpacing: 4

        Repeater {
            model: month.weekdayNames
            Label {
                required property string modelData
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: modelData
                font.pixelSize: 10
                font.weight: Font.Medium
                color: Theme.quilmSecondaryText
            }
        }

        Repeater {
            model: month.cells
            Item {
                id: cell
                required property var modelData
                readonly property bool isDay: modelData.iso !== ""
                readonly property bool isSelected: isDay && modelData.iso === root.selectedDate
                readonly property bool hasEvents: isDay && root.eventDays.indexOf(modelData.iso) >= 0
                objectName: isDay ? "day_" + modelData.iso : ""
                Layout.fillWidth: true
                Layout.minimumWidth: 10
                Layout.preferredHeight: 28

                Rectangle {
                    anchors.centerIn: parent
                    width: 28
                    height: 28
                    radius: 14
                    visible: cell.isDay && (cell.isSelected || cell.modelData.isToday)
                    color: cell.isSelected ? Theme.quilmAccentFill : Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.2)
                }
                Column {
                    anchors.centerIn: parent
                    spacing: 2
                    visible: cell.isDay
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: cell.modelData.day
                        font.pixelSize: 12
                        font.bold: cell.isSelected
                        color: cell.isSelected ? "white" : Theme.quilmPrimaryText
                    }
                    Rectangle {
                        objectName: "eventDot"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 4
                        height: 4
                        radius: 2
                        color: cell.hasEvents ? Theme.quilmAccent : "transparent"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: cell.isDay
                    onClicked: root.dayPicked(cell.modelData.iso)
                }
            }
        }
    }
}
