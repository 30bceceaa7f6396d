pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem
import Quilm.Core
import Quilm.Records

// The filter menu of the recordings: languages (when there are two or more), both channels only,
// and clearing the filters while one is set.
QuilmMenu {
    id: root

    required property RecordingsListModel model

    objectName: "filterMenu"

    // As wide as its longest label ("Только с двумя каналами"), never narrower than the style's menu.
    width: {
        let widest = implicitBackgroundWidth
        for (let i = 0; i < root.count; ++i) {
            const item = root.itemAt(i)
            if (item && item.visible)
                widest = Math.max(widest, item.implicitWidth)
        }
        return widest + leftPadding + rightPadding
    }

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

    property Menu languageMenu: QuilmMenu {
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
                text: Format.languageName(modelData) + (modelData === root.model.filterLanguage ? "  \u2713" : "")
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
