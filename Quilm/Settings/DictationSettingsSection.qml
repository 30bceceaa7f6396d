pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Dictation

// Whether global dictation can work here: with input access, its two switches, the push-to-talk
// key chooser and a hint; without it, a notice and "Enable", which brings up the priming sheet.
// Its texts are fixed English texts.
ColumnLayout {
    id: root
    objectName: "dictationSettingsSection"

    /** The push-to-talk key monitor (a test may hand in a stand-in with the same members). */
    property var hotkeyManager: GlobalHotkeyManager
    readonly property bool granted: root.hotkeyManager.accessibilityGranted
    // Both switches are on until the user turns one off; each writes its key at once.
    property bool showBubble: SettingsManager.value("dictationShowBubble") !== false
    property bool autoInsert: SettingsManager.value("dictationAutoInsert") !== false

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Label {
            objectName: "dictationTitle"
            text: "Global Dictation"
            font.pixelSize: QuilmTypography.subheadline.pixelSize
            font.weight: Font.DemiBold
            color: Theme.quilmPrimaryText
        }
        Item { Layout.fillWidth: true }
        RowLayout {
            objectName: "statusBadge"
            spacing: 4
            Rectangle {
                objectName: "statusDot"
                implicitWidth: 6
                implicitHeight: 6
                radius: 3
                color: root.granted ? Theme.quilmSuccess : "orange"
            }
            Label {
                objectName: "statusText"
                text: root.granted ? "Active" : "Disabled"
                font: QuilmTypography.caption
                color: Theme.quilmSecondaryText
            }
        }
    }

    ColumnLayout {
        objectName: "enabledContent"
        visible: root.granted
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16
            Switch {
                objectName: "showBubbleSwitch"
                palette.windowText: Theme.quilmPrimaryText
                palette.dark: Theme.quilmAccentFill
                text: "Show bubble"
                font: QuilmTypography.footnote
                checked: root.showBubble
                onToggled: {
                    root.showBubble = checked
                    SettingsManager.setValue("dictationShowBubble", checked)
                }
            }
            Switch {
                objectName: "autoInsertSwitch"
                palette.windowText: Theme.quilmPrimaryText
                palette.dark: Theme.quilmAccentFill
                text: "Auto-insert"
                font: QuilmTypography.footnote
                checked: root.autoInsert
                onToggled: {
                    root.autoInsert = checked
                    SettingsManager.setValue("dictationAutoInsert", checked)
                }
            }
        }
        PushToTalkKeyChooser {
            Layout.fillWidth: true
            hotkeyManager: root.hotkeyManager
        }
        Label {
            objectName: "dictationHint"
            Layout.alignment: Qt.AlignHCenter
            text: "Hold " + GlobalHotkeyManager.keyName(root.hotkeyManager.pushToTalkKeycode) + " anywhere to dictate"
            font: QuilmTypography.caption
            color: Theme.quilmTertiaryText
        }
    }

    RowLayout {
        objectName: "disabledContent"
        visible: !root.granted
        Layout.fillWidth: true
        Label {
            objectName: "permissionNotice"
            text: "Accessibility permission required"
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "enableButton"
            text: "Enable"
            highlighted: true
            font: QuilmTypography.footnote
            onClicked: root.hotkeyManager.requestPermissionFromSettings()
        }
    }
}
