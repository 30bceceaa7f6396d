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

    // The window's one sheet: it holds the keyboard, Escape closes it.
    QuilmSheet {
        id: guidance
        objectName: "settingsPermissionGuidance"
        padding: 0
        contentItem: PermissionGuidanceView {
            objectName: "settingsPermissionGuidanceView"
            onDismissed: guidance.close()
        }
    }
}
