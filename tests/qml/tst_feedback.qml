import QtQuick
import QtQuick.Controls
import QtTest
import Quilm.Core

// The feedback section and sheet, driven as a user would, offscreen. The runner points crash
// reporting at a closed local port for this file, so the send is handed over (and then fails
// quietly in the background, as a real network failure would).
Item {
    id: testRoot
    width: 480
    height: 420

    Component {
        id: sectionComponent
        FeedbackSection { width: 400 }
    }

    TestCase {
        name: "FeedbackSheet"
        when: windowShown

        function openSheet(section) {
            mouseClick(findChild(section, "openFeedbackButton"))
            const popup = findChild(section, "feedbackSheetPopup")
            tryVerify(() => popup.opened)
            const sheet = popup.contentItem.item
            verify(sheet)
            return { popup: popup, sheet: sheet }
        }

        function test_sendConfirmsThenCloses() {
            const section = createTemporaryObject(sectionComponent, testRoot)
            const s = openSheet(section)
            const text = findChild(s.sheet, "feedbackText")
            const send = findChild(s.sheet, "sendButton")
            compare(findChild(s.sheet, "feedbackTitle").text, "Send Feedback")

            text.text = "  \n \n"
            verify(!send.enabled)
            text.text = "\nGreat app\n"
            verify(send.enabled)
            compare(send.text, "Send")

            // while the message is handed over, the button shows the small spinner alone
            const spinner = findChild(s.sheet, "sendSpinner")
            let during = null
            const watch = function() {
                if (s.sheet.viewModel.isSubmitting && during === null)
                    during = { shown: spinner.visible, scale: spinner.scale, text: send.text }
            }
            s.sheet.viewModel.stateChanged.connect(watch)
            mouseClick(send)
            s.sheet.viewModel.stateChanged.disconnect(watch)
            verify(during !== null, "never submitting")
            verify(during.shown)
            compare(during.scale, 0.7)
            compare(during.text, "")
            verify(s.sheet.viewModel.showSuccess)
            compare(findChild(s.sheet, "feedbackTitle").text, "Thank you! Feedback sent.")
            compare(send.text, "Done")
            verify(!send.enabled)          // one message per opening
            verify(!text.enabled)          // text area locked
            tryVerify(() => !s.popup.visible, 3000)
        }

        function test_pendingDismissSparesReopenedSheet() {
            const section = createTemporaryObject(sectionComponent, testRoot)
            let s = openSheet(section)
            findChild(s.sheet, "feedbackText").text = "Works well"
            mouseClick(findChild(s.sheet, "sendButton"))
            verify(s.sheet.viewModel.showSuccess)
            mouseClick(findChild(s.sheet, "cancelButton"))
            tryVerify(() => !s.popup.visible)

            s = openSheet(section)
            compare(findChild(s.sheet, "feedbackText").text, "")
            compare(findChild(s.sheet, "feedbackTitle").text, "Send Feedback")
            wait(1600) // past the first sheet's 1.2 s confirmation
            verify(s.popup.visible)
            mouseClick(findChild(s.sheet, "cancelButton"))
        }
    }
}
