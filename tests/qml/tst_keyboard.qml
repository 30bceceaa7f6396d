import QtQuick
import QtQuick.Controls
import QtTest
import Quilm.DesignSystem

// The keys every control answers: Return and Enter press the focused button or switch as Space
// does (a text field keeps its Return), a sheet holds Tab and Escape, and a scrolling view brings
// the control Tab reached into view.
Item {
    id: root
    width: 480
    height: 320

    Component {
        id: controlsComponent
        Column {
            property alias button: button
            property alias quilmButton: quilmButton
            property alias toggle: toggle
            property alias iconButton: iconButton
            property alias field: field
            Button { id: button; text: "Plain" }
            QuilmButton { id: quilmButton; text: "Done" }
            QuilmSwitch { id: toggle; text: "Show bubble" }
            ActionIconButton { id: iconButton; systemName: "gearshape"; color: "white" }
            TextField { id: field; text: "typed" }
        }
    }

    Component {
        id: sheetComponent
        Item {
            anchors.fill: parent
            property alias sheet: sheet
            property alias behind: behind
            Button { id: behind; text: "behind" }
            QuilmSheet {
                id: sheet
                width: 200
                height: 150
                contentItem: Column {
                    Button { objectName: "first"; text: "first" }
                    Button { objectName: "second"; text: "second" }
                }
            }
        }
    }

    Component {
        id: scrollComponent
        ScrollView {
            id: scroll
            width: 200
            height: 100
            contentWidth: availableWidth
            property alias last: last
            readonly property FocusScroller scroller: FocusScroller { flickable: scroll.contentItem as Flickable }
            Column {
                Repeater {
                    model: 10
                    Button { text: "row " + index; height: 30 }
                }
                Button { id: last; text: "last"; height: 30 }
            }
        }
    }

    SignalSpy { id: spy }

    TestCase {
        name: "Keyboard"
        when: windowShown

        function test_returnPressesTheFocusedControl_data() {
            return [
                { tag: "button, Return", control: "button", key: Qt.Key_Return },
                { tag: "design button, Return", control: "quilmButton", key: Qt.Key_Return },
                { tag: "design button, Enter", control: "quilmButton", key: Qt.Key_Enter },
                { tag: "icon button, Return", control: "iconButton", key: Qt.Key_Return },
                { tag: "switch, Return", control: "toggle", key: Qt.Key_Return },
            ]
        }

        function test_returnPressesTheFocusedControl(data) {
            const controls = createTemporaryObject(controlsComponent, root)
            const control = controls[data.control]
            spy.target = control
            spy.signalName = "clicked"
            spy.clear()
            control.forceActiveFocus(Qt.TabFocusReason)
            const checkedBefore = control.checked
            keyClick(data.key)
            compare(spy.count, 1)
            if (control.checkable)
                verify(control.checked !== checkedBefore)
        }

        function test_textFieldKeepsItsReturn() {
            const controls = createTemporaryObject(controlsComponent, root)
            spy.target = controls.field
            spy.signalName = "accepted"
            spy.clear()
            controls.field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(controls.field.text, "typed")
        }

        function test_sheetHoldsTheKeyboard() {
            const holder = createTemporaryObject(sheetComponent, root)
            holder.behind.forceActiveFocus(Qt.TabFocusReason)
            holder.sheet.open()
            tryCompare(holder.sheet, "opened", true)
            // its first control takes the keyboard
            tryVerify(() => holder.sheet.activeFocus && root.Window.activeFocusItem.objectName === "first")
            for (let i = 0; i < 5; ++i) {
                keyClick(Qt.Key_Tab)
                verify(holder.sheet.activeFocus, "Tab " + (i + 1) + " left the sheet")
            }
            // a key for the window behind goes nowhere near it
            spy.target = holder.behind
            spy.signalName = "clicked"
            spy.clear()
            keyClick(Qt.Key_Space)
            compare(spy.count, 0)
            keyClick(Qt.Key_Escape)
            tryCompare(holder.sheet, "visible", false)
        }

        function test_focusedControlIsScrolledIntoView() {
            const scroll = createTemporaryObject(scrollComponent, root)
            const flick = scroll.contentItem
            waitForRendering(scroll)
            compare(flick.contentY, 0)
            scroll.last.forceActiveFocus(Qt.TabFocusReason)
            const at = scroll.last.mapToItem(scroll, 0, 0)
            verify(at.y >= 0 && at.y + scroll.last.height <= scroll.height,
                   "the focused control lies at " + at.y + " in a view " + scroll.height + " high")
            verify(flick.contentY > 0)
        }
    }
}
