import QtQuick
import QtTest
import Quilm.Core

// The interface language switches while the application runs: qsTr("key") bindings, the
// selector and the named texts follow at once, and the choice is stored in the settings.
TestCase {
    id: testCase
    name: "LanguageSwitch"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: labelComponent
        Text { text: qsTr("settings") }
    }
    Component {
        id: selectorComponent
        LanguageSelector { width: 360 }
    }

    function cleanup() {
        LanguageManager.currentLanguage = "en"
    }

    function test_textsChangeWithoutRestart() {
        compare(LanguageManager.currentLanguage, "en")
        const label = createTemporaryObject(labelComponent, testCase)
        compare(label.text, "Settings")

        LanguageManager.currentLanguage = "ru"
        compare(label.text, "Настройки")
        compare(SettingsManager.selectedLanguage, "ru")
        compare(L10n.loadingPhrases.length, 8)
        compare(L10n.loadingPhrases[7], "Почти готово…")

        LanguageManager.currentLanguage = "en"
        compare(label.text, "Settings")
        compare(L10n.loadingPhrases[7], "Almost there…")
    }

    function test_unknownKeyShowsItself() {
        LanguageManager.currentLanguage = "ru"
        compare(qsTr("no_such_key_anywhere"), "no_such_key_anywhere")
        compare(LanguageManager.localized("cancel"), "Отмена")
    }

    function test_selectorSwitchesLanguage() {
        const selector = createTemporaryObject(selectorComponent, testCase)
        const picker = findChild(selector, "languagePicker")
        verify(picker)
        compare(picker.count, 2)
        compare(picker.currentText, "English")
        compare(findChild(selector, "languageTitle").text, "Language")

        picker.currentIndex = 1
        picker.activated(1)
        compare(LanguageManager.currentLanguage, "ru")
        compare(SettingsManager.selectedLanguage, "ru")
        // The selector's own title follows the switch.
        compare(findChild(selector, "languageTitle").text, "Язык")
        compare(picker.currentText, "Русский")
        // A switch made elsewhere shows in the picker too.
        LanguageManager.currentLanguage = "en"
        compare(picker.currentText, "English")
    }
}
