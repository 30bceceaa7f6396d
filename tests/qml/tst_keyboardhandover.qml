import QtQuick
import QtQuick.Controls
import QtTest
import Quilm.DesignSystem
import Quilm.AI

// The window's hand-over of the keyboard, turn by turn: a control that hides itself hands the
// keyboard to the next Tab stop shown, never to a destructive one, and a control shown a turn
// later between the two takes it over, however late it comes; a keyboard that falls to nothing
// (its control destroyed) goes on to a control. A speech model whose download ends shows its
// trash where its cancel button stood: the keyboard on that cancel button goes past the trash.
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

    Component {
        id: speechRowWindow
        QuilmWindow {
            width: 600
            height: 200
            visible: true
            property alias row: speechRow
            property alias next: nextButton
            Column {
                width: parent.width
                focus: true
                SpeechModelRow {
                    id: speechRow
                    width: parent.width
                    info: ({ id: "openai_whisper-base", displayName: "Whisper Base", subtitle: "Balanced", englishOnly: false,
                             sizeBytes: 148000000, qualityLevel: 2, description: "" })
                    isDownloading: true
                    downloadProgress: 0.5
                }
                QuilmButton { id: nextButton; objectName: "next"; text: "Next" }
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

        function test_aFinishedDownloadPassesOverTheTrash() {
            const window = createTemporaryObject(speechRowWindow, root)
            verify(window)
            window.requestActivate()
            tryVerify(() => window.active)
            const cancel = DialogFocus.find(window.row, "cancelButton")
            verify(cancel && cancel.visible)
            cancel.forceActiveFocus(Qt.TabFocusReason)
            // (the window's focus arrives a moment after it has become the active one)
            tryCompare(window, "activeFocusItem", cancel)
            // the download ends: the cancel button gives way to the trash
            window.row.isDownloading = false
            window.row.isDownloaded = true
            const trash = DialogFocus.find(window.row, "deleteButton")
            verify(trash.visible)
            tryCompare(window, "activeFocusItem", window.next)
            // and it stays there: the hand-over is over once the window has drawn the change
            waitForRendering(window.contentItem)
            compare(window.activeFocusItem, window.next)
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
