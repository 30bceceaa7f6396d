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
            text: qsTr("dictation_sheet_title")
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
                text: root.granted ? qsTr("dictation_status_active") : qsTr("dictation_status_disabled")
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
            QuilmSwitch {
                objectName: "showBubbleSwitch"
                text: qsTr("dictation_show_bubble")
                font: QuilmTypography.footnote
                checked: root.showBubble
                onToggled: {
                    root.showBubble = checked
                    SettingsManager.setValue("dictationShowBubble", checked)
                }
            }
            QuilmSwitch {
                objectName: "autoInsertSwitch"
                text: qsTr("dictation_auto_insert")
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
            text: qsTr("dictation_hold_hint").arg(GlobalHotkeyManager.keyName(root.hotkeyManager.pushToTalkKeycode))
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
            text: qsTr("dictation_permission_required")
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
        }
        Item { Layout.fillWidth: true }
        QuilmButton {
            objectName: "enableButton"
            isPrimary: true
            small: true
            text: qsTr("dictation_enable")
            onClicked: root.hotkeyManager.requestPermissionFromSettings()
        }
    }
}
