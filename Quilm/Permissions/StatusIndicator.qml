pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl
import Quilm.DesignSystem
import Quilm.Permissions

// The symbol and label of one permission state, in the state's colour.
Row {
    id: root

    /** "unknown", "denied", "granted" or "requesting". */
    required property string status
    /** Said instead of the state's own label when set (a microphone missing rather than refused). */
    property string label: ""

    spacing: Theme.spacingXS

    IconImage {
        objectName: "statusSymbol"
        anchors.verticalCenter: parent.verticalCenter
        source: PermissionStyle.iconSource(PermissionStyle.symbol(root.status))
        sourceSize.width: QuilmTypography.caption.pixelSize
        sourceSize.height: QuilmTypography.caption.pixelSize
        color: PermissionStyle.color(root.status)
    }
    Text {
        objectName: "statusLabel"
        anchors.verticalCenter: parent.verticalCenter
        text: root.label !== "" ? root.label : PermissionStyle.label(root.status)
        font: QuilmTypography.caption
        color: PermissionStyle.color(root.status)
    }
}
