import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Dictation

// Whether global dictation can work here, its two switches and the push-to-talk key chooser.
ColumnLayout {
    id: root
    objectName: "dictationSettingsSection"

    property QtObject hotkeyManager: GlobalHotkeyManager
    readonly property bool granted: hotkeyManager.accessibilityGranted

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Text { text: "Global Dictation"; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText }
        Item { Layout.fillWidth: true }
        RowLayout {
            objectName: "statusBadge"
            spacing: 4
            Rectangle { implicitWidth: 6; implicitHeight: 6; radius: 3; color: root.granted ? Theme.quilmSuccess : Theme.quilmWarning }
            Text {
                objectName: "statusText"
                text: root.granted ? "Active" : "Disabled"
                font.pixelSize: 11; color: Theme.quilmSecondaryText
            }
        }
    }

    ColumnLayout {
        objectName: "enabledContent"
        visible: root.granted
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            spacing: 16
            Switch {
                objectName: "showBubbleSwitch"
                text: "Show bubble"
                checked: SettingsManager.value("dictationShowBubble") !== false
                onToggled: SettingsManager.setValue("dictationShowBubble", checked)
            }
            Switch {
                objectName: "autoInsertSwitch"
                text: "Auto-insert"
                checked: SettingsManager.value("dictationAutoInsert") !== false
                onToggled: SettingsManager.setValue("dictationAutoInsert", checked)
            }
        }
        PushToTalkKeyChooser {
            Layout.fillWidth: true
            hotkeyManager: root.hotkeyManager
        }
        Text {
            text: "Hold " + GlobalHotkeyManager.keyName(root.hotkeyManager.pushToTalkKeycode) + " anywhere to dictate"
            font.pixelSize: 11; color: Theme.quilmTertiaryText
        }
    }

    RowLayout {
        objectName: "disabledContent"
        visible: !root.granted
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: "Input access unavailable"
            font.pixelSize: 11; color: Theme.quilmSecondaryText
        }
        Button {
            objectName: "enableButton"
            text: "Enable"
            highlighted: true
            onClicked: root.hotkeyManager.requestPermissionFromSettings()
        }
    }
}
