import QtQuick
import QtQuick.Controls
import QtTest
import Quilm.DesignSystem

// The window's hand-over of the keyboard, turn by turn: a control that hides itself hands the
// keyboard to the next Tab stop shown, never to a destructive one, and a control shown a turn
// later between the two takes it over, however late it comes; a keyboard that falls to nothing
// (its control destroyed) goes on to a control.
Item {
    id: root
    width: 100
    height: 100

    Component {
        id: windowComponent
        QuilmWindow {
            id: window
            width: 400
            height: 200
            visible: true
            property alias loader: loader
            Loader {
                id: loader
                anchors.fill: parent
                focus: true
                sourceComponent: Row {
                    QuilmButton { objectName: "pressed"; text: "Cancel" }
                    QuilmButton { objectName: "later"; text: "Try again"; visible: false }
                    QuilmButton { objectName: "remove"; text: "Delete"; destructive: true }
                    QuilmButton { objectName: "next"; text: "Next" }
                }
            }
        }
    }

    TestCase {
        name: "KeyboardHandOver"
        when: windowShown

        function row(window) { return window.loader.item }
        function named(window, name) {
            const children = row(window).children
            for (let i = 0; i < children.length; ++i)
                if (children[i].objectName === name)
                    return children[i]
            return null
        }

        function test_handOverWaitsForTheControlShownLater() {
            const window = createTemporaryObject(windowComponent, root)
            verify(window)
            window.requestActivate()
            tryVerify(() => window.active)
            const pressed = named(window, "pressed")
            const later = named(window, "later")
            pressed.forceActiveFocus(Qt.TabFocusReason)
            compare(window.activeFocusItem, pressed)
            pressed.visible = false
            // not the destructive "Delete" after it: "Next"
            tryCompare(window, "activeFocusItem", named(window, "next"))
            // "Try again", between the hidden control and "Next", shows some turns later
            wait(50)
            later.visible = true
            tryCompare(window, "activeFocusItem", later)
            verify(later.visualFocus)
        }

        function test_destroyedControlLeavesTheKeyboardOnAControl() {
            const window = createTemporaryObject(windowComponent, root)
            verify(window)
            window.requestActivate()
            tryVerify(() => window.active)
            const next = named(window, "next")
            next.forceActiveFocus(Qt.TabFocusReason)
            next.destroy()
            tryVerify(() => window.activeFocusItem && window.activeFocusItem.objectName === "pressed")
        }
    }
}
