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
    /** Return on the grid: the user goes on to the day's events. */
    signal dayOpened(string iso)

    spacing: 8

    CalendarMonthModel { id: month }
    // The grid opens on the selected day's month once; afterwards the arrows move it, and so does
    // a selection moved by the keyboard into another month.
    Component.onCompleted: if (selectedDate !== "") month.showMonthOf(selectedDate)

    /** @p iso moved by @p days, as "yyyy-MM-dd". */
    function shifted(iso: string, days: int): string {
        const parts = iso.split("-").map(Number)
        return new Date(Date.UTC(parts[0], parts[1] - 1, parts[2] + days)).toISOString().substring(0, 10)
    }
    // The arrows change the month inside a short ease-in-out: the new month's title and days
    // fade in.
    NumberAnimation {
        id: monthChange
        objectName: "monthChange"
        target: root
        property: "monthOpacity"
        from: 0
        to: 1
        duration: 200
        easing.type: Easing.InOutQuad
    }
    property real monthOpacity: 1
    function stepMonth(forward: bool): void {
        if (forward)
            month.nextMonth()
        else
            month.previousMonth()
        monthChange.restart()
    }

    /** Gives the keyboard to the days. */
    function focusGrid(): void {
        grid.forceActiveFocus(Qt.TabFocusReason)
    }
    function moveSelection(days: int): void {
        const base = root.selectedDate !== "" ? root.selectedDate : new Date().toISOString().substring(0, 10)
        const target = root.shifted(base, days)
        if (!month.cells.some(cell => cell.iso === target))
            month.showMonthOf(target)
        root.dayPicked(target)
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 12
        Layout.bottomMargin: 0
        ActionIconButton {
            objectName: "previousMonthButton"
            systemName: "chevron.left"
            symbolSize: 12
            color: Theme.quilmPrimaryText
            onClicked: root.stepMonth(false)
        }
        Item { Layout.fillWidth: true }
        Label { objectName: "monthTitle"; opacity: root.monthOpacity; text: month.monthTitle; font.pixelSize: 14; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText }
        Item { Layout.fillWidth: true }
        ActionIconButton {
            objectName: "nextMonthButton"
            systemName: "chevron.right"
            symbolSize: 12
            color: Theme.quilmPrimaryText
            onClicked: root.stepMonth(true)
        }
    }

    // The days take the keyboard as one control: the arrow keys move the selected day (a week
    // up or down), Return goes on to its events.
    Control {
        id: grid
        objectName: "monthGrid"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 12
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Table
        Accessible.name: month.monthTitle
        Keys.onPressed: (event) => {
            const steps = { [Qt.Key_Left]: -1, [Qt.Key_Right]: 1, [Qt.Key_Up]: -7, [Qt.Key_Down]: 7 }
            if (event.key in steps) {
                root.moveSelection(steps[event.key])
                event.accepted = true
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && root.selectedDate !== "") {
                root.dayOpened(root.selectedDate)
                event.accepted = true
            }
        }

        // seven columns of one width, whatever the names of the days (a shorter name made its
        // column narrower)
        readonly property real columnWidth: Math.max(10, (width - 6 * days.columnSpacing) / 7)
        implicitWidth: 7 * 28 + 6 * days.columnSpacing
        implicitHeight: days.implicitHeight

        GridLayout {
            id: days
            anchors.fill: parent
            opacity: root.monthOpacity
            columns: 7
            rowSpacing: 4
            columnSpacing: 4

            Repeater {
                model: month.weekdayNames
                Label {
                    required property string modelData
                    objectName: "weekdayName"
                    Layout.preferredWidth: grid.columnWidth
                    // 8 above the days (the grid's rows are 4 apart)
                    Layout.bottomMargin: 4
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
                    Layout.preferredWidth: grid.columnWidth
                    Layout.preferredHeight: 28

                    Rectangle {
                        objectName: cell.isSelected ? "selectedDayMark" : "todayMark"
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
}
