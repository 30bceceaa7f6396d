pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.Records

// The filter menu of the recordings: languages (when there are two or more), both channels only,
// and clearing the filters while one is set.
Menu {
    id: root

    required property RecordingsListModel model

    objectName: "filterMenu"

    // The language submenu exists only while the recordings carry two languages or more.
    function syncLanguageMenu(): void {
        const wanted = root.model.availableLanguages.length >= 2
        const present = root.menuAt(0) === languageMenu
        if (wanted && !present)
            root.insertMenu(0, languageMenu)
        else if (!wanted && present)
            root.takeMenu(0)
    }
    readonly property int languageCount: root.model.availableLanguages.length
    onLanguageCountChanged: syncLanguageMenu()
    Component.onCompleted: syncLanguageMenu()

    property Menu languageMenu: Menu {
        id: languageMenu
        objectName: "languageMenu"
        title: qsTr("language")
        MenuItem {
            objectName: "language_all"
            text: qsTr("all")
            onTriggered: root.model.filterLanguage = ""
        }
        Repeater {
            model: root.model.availableLanguages
            MenuItem {
                required property string modelData
                objectName: "language_" + modelData
                text: modelData.toUpperCase() + (modelData === root.model.filterLanguage ? "  \u2713" : "")
                onTriggered: root.model.filterLanguage = modelData
            }
        }
    }
    MenuItem {
        objectName: "dualAudio"
        checkable: true
        checked: root.model.filterDualAudioOnly
        text: qsTr("dual_audio")
        onTriggered: root.model.filterDualAudioOnly = checked
    }
    MenuSeparator { visible: root.model.filterActive; height: visible ? implicitHeight : 0 }
    MenuItem {
        objectName: "clearFilters"
        visible: root.model.filterActive
        height: visible ? implicitHeight : 0
        text: qsTr("clear_filters")
        onTriggered: root.model.clearFilters()
    }
}
