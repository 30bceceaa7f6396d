import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Dictation

// The push-to-talk key: "Change" waits for the next key pressed and keeps its X keycode.
RowLayout {
    id: root
    objectName: "pushToTalkKeyChooser"

    property var hotkeyManager: GlobalHotkeyManager
    property bool capturing: false

    Text { text: qsTr("dictation_key"); font.pixelSize: 12; color: Theme.quilmPrimaryText }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "keyName"
        // (read again when the interface language changes)
        text: root.capturing ? qsTr("dictation_key_press")
                             : (LanguageManager.currentLanguage, GlobalHotkeyManager.keyName(root.hotkeyManager.pushToTalkKeycode))
        font.pixelSize: 12; color: Theme.quilmSecondaryText
    }
    QuilmButton {
        id: change
        objectName: "changeKeyButton"
        text: root.capturing ? qsTr("cancel") : qsTr("dictation_key_change")
        onClicked: {
            root.capturing = !root.capturing
            if (root.capturing)
                catcher.forceActiveFocus()
        }
    }
    Item {
        id: catcher
        objectName: "keyCatcher"
        focus: root.capturing
        Keys.onPressed: (event) => {
            if (!root.capturing)
                return
            event.accepted = true
            if (event.key !== Qt.Key_Escape && event.nativeScanCode > 0)
                root.hotkeyManager.pushToTalkKeycode = event.nativeScanCode
            root.capturing = false
        }
    }
}
