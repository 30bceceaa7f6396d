pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Permissions

// The way back to the set-up sheet of the recording permissions (microphone and system audio).
ColumnLayout {
    id: root
    objectName: "permissionSetupSection"

    spacing: Theme.spacingSM

    Label {
        text: qsTr("permission_setup_title")
        font.pixelSize: QuilmTypography.subheadline.pixelSize
        font.weight: Font.DemiBold
        color: Theme.quilmPrimaryText
    }

    AbstractButton {
        objectName: "openPermissionSetupButton"
        Layout.fillWidth: true
        padding: Theme.spacingSM
        onClicked: guidance.open()
        contentItem: RowLayout {
            spacing: Theme.spacingS
            Label {
                text: qsTr("permission_setup_open")
                font: QuilmTypography.body
                color: Theme.quilmPrimaryText
                Layout.fillWidth: true
            }
            IconImage {
                source: Theme.iconSource("chevron.right")
                sourceSize.width: 12
                sourceSize.height: 12
                color: Theme.quilmSecondaryText
            }
        }
        background: Rectangle {
            radius: Theme.cornerRadius
            color: Theme.quilmSecondaryBackground
        }
    }

    Popup {
        id: guidance
        objectName: "settingsPermissionGuidance"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // The sheet holds the keyboard: Tab stays inside it, Escape closes it.
        focus: true
        padding: 0
        // Nothing behind the sheet takes the keyboard while it is open (a screen loaded under it
        // asks for the focus too).
        onOpened: guidance.forceActiveFocus(Qt.PopupFocusReason)
        Connections {
            target: guidance.contentItem ? guidance.contentItem.Window.window : null
            enabled: guidance.opened
            function onActiveFocusItemChanged(): void {
                if (!guidance.activeFocus)
                    guidance.forceActiveFocus(Qt.PopupFocusReason)
            }
        }
        contentItem: PermissionGuidanceView {
            objectName: "settingsPermissionGuidanceView"
            onDismissed: guidance.close()
        }
    }
}
