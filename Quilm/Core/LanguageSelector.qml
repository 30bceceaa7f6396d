pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Core

// The interface-language picker of the settings page. Each language is shown in its own name.
ColumnLayout {
    id: root

    spacing: Theme.spacingS

    RowLayout {
        Layout.fillWidth: true

        Label {
            objectName: "languageTitle"
            text: qsTr("language")
            font.pixelSize: QuilmTypography.subheadline.pixelSize
            font.weight: Font.DemiBold
            color: Theme.quilmPrimaryText
        }
        Item { Layout.fillWidth: true }
        QuilmComboBox {
            id: picker
            objectName: "languagePicker"
            model: LanguageManager.languages
            textRole: "displayName"
            valueRole: "code"
            onActivated: LanguageManager.currentLanguage = currentValue
            // A user's pick replaces any binding on currentIndex, so follow the manager explicitly.
            Component.onCompleted: currentIndex = indexOfValue(LanguageManager.currentLanguage)

            Connections {
                target: LanguageManager
                function onCurrentLanguageChanged(): void {
                    picker.currentIndex = picker.indexOfValue(LanguageManager.currentLanguage)
                }
            }

            delegate: ItemDelegate {
                id: entry
                // one entry of LanguageManager.languages: {code, displayName}
                required property var modelData
                required property int index
                objectName: "languageOption_" + modelData.code
                width: ListView.view ? ListView.view.width : picker.width
                highlighted: picker.highlightedIndex === index
                text: modelData.displayName
                background: ComboEntryMark { control: entry }
                contentItem: RowLayout {
                    spacing: Theme.spacingS
                    IconImage {
                        source: "qrc:/Quilm/Core/icons/globe.svg"
                        sourceSize.width: 14
                        sourceSize.height: 14
                        color: Theme.quilmSecondaryText
                    }
                    Label { text: entry.text; font: picker.font; color: Theme.quilmPrimaryText; Layout.fillWidth: true }
                }
            }
        }
    }

    Label {
        Layout.fillWidth: true
        text: qsTr("interface_language_note")
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
        wrapMode: Text.WordWrap
    }
}
