import QtQuick
import QtTest
import Quilm.Core
import Quilm.Recording

// The progress overlay of a re-transcription: its text follows the numbers and the language.
TestCase {
    id: testCase
    name: "RetranscriptionOverlay"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: overlayComponent
        RetranscriptionProgressOverlay {}
    }

    function cleanup() {
        LanguageManager.currentLanguage = "en"
    }

    function test_textCarriesBothNumbers_data() {
        return [
            { tag: "en", language: "en", current: 2, total: 3, text: "Re-transcribing 2 of 3…" },
            { tag: "en first", language: "en", current: 1, total: 12, text: "Re-transcribing 1 of 12…" },
            { tag: "ru", language: "ru", current: 2, total: 3, text: "Повторная расшифровка: 2 из 3…" },
        ]
    }

    function test_textCarriesBothNumbers(data) {
        LanguageManager.currentLanguage = data.language
        const overlay = createTemporaryObject(overlayComponent, testCase,
                                              { current: data.current, total: data.total })
        const label = findChild(overlay, "retranscriptionText")
        compare(label.text, data.text)
        const spinner = findChild(overlay, "retranscriptionSpinner")
        verify(spinner.running)
        compare(spinner.scale, 1.2)
        // The spinner sits above the text, 12 apart (its scale leaves the layout alone), and the
        // card leaves 20 around both.
        compare(label.parent, spinner.parent)
        compare(label.y - (spinner.y + spinner.height), 12)
        verify(overlay.implicitWidth >= label.implicitWidth + 40)
    }

    function test_followsProgressAndLanguage() {
        const overlay = createTemporaryObject(overlayComponent, testCase, { current: 1, total: 3 })
        const label = findChild(overlay, "retranscriptionText")
        compare(label.text, "Re-transcribing 1 of 3…")
        overlay.current = 3
        compare(label.text, "Re-transcribing 3 of 3…")
        LanguageManager.currentLanguage = "ru"
        compare(label.text, "Повторная расшифровка: 3 из 3…")
    }
}
