pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Permissions

// One permission: its symbol, title and description, its state and, unless granted, an action.
Rectangle {
    id: root

    required property string title
    required property string description
    required property string status
    required property string systemImage
    /** The state in other words than its own label, when set. */
    property string statusText: ""

    signal grant()

    implicitHeight: row.implicitHeight + 2 * Theme.cardPadding
    radius: Theme.cornerRadius
    color: Theme.quilmCard

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Theme.cardPadding
        spacing: Theme.spacingM

        IconImage {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            source: PermissionStyle.iconSource(root.systemImage)
            sourceSize.width: 24
            sourceSize.height: 24
            color: PermissionStyle.color(root.status)
        }
        ColumnLayout {
            // Takes what the state and the button leave, however long the texts are.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            spacing: Theme.spacingXS
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.title
                font: QuilmTypography.headline
                color: Theme.quilmPrimaryText
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.description
                font: QuilmTypography.subheadline
                color: Theme.quilmSecondaryText
                wrapMode: Text.Wrap
            }
        }
        StatusIndicator {
            status: root.status
            label: root.statusText
        }
        QuilmButton {
            objectName: "grantButton"
            visible: root.status !== "granted"
            isPrimary: true
            text: PermissionStyle.actionLabel(root.status)
            onClicked: root.grant()
        }
    }
}
