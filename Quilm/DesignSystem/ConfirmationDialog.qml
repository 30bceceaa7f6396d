import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.DesignSystem

// The one dialog that asks before an action: a title, a message, and the action beside "Cancel",
// both inside the frame. A destructive action (delete, sign out) is filled with the error colour.
// Closed any other way than by the action (Escape, "Cancel") it counts as cancelled. It opens with
// "Cancel" focused, so Return changes nothing; closed, the keyboard is back where it was.
Dialog {
    id: root

    property string message
    property string confirmText
    property string cancelText: qsTr("cancel")
    property bool destructive: true
    // The names tests and the UI snapshot know the parts by.
    property string messageObjectName: "messageText"
    property string confirmObjectName: "confirmButton"
    property string cancelObjectName: "cancelButton"

    signal confirmed()
    signal cancelled()

    property bool _confirmed: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 2 * Theme.spacingXL : 400)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: Theme.spacingL
    topPadding: Theme.spacingS
    bottomPadding: Theme.spacingM


    onAboutToShow: root._confirmed = false
    onOpened: DialogFocus.focusSafeButton(root.footer, root.cancelObjectName)
    onClosed: if (!root._confirmed) root.cancelled()

    // Its height from its parts' own: the style's sum goes through the content size the popup
    // keeps, which changes while the sum is taken (a binding loop at every start).
    implicitHeight: (header && header.visible ? header.implicitHeight + spacing : 0) + topPadding + bottomPadding
                    + (contentItem ? contentItem.implicitHeight : 0) + (footer ? footer.implicitHeight + spacing : 0)

    background: SheetBackground {}

    header: Label {
        objectName: "dialogTitle"
        text: root.title
        visible: root.title.length > 0
        font: QuilmTypography.headline
        color: Theme.quilmPrimaryText
        elide: Label.ElideRight
        leftPadding: Theme.spacingL
        rightPadding: Theme.spacingL
        topPadding: Theme.spacingL
        bottomPadding: Theme.spacingS
    }

    contentItem: Label {
        objectName: root.messageObjectName
        text: root.message
        font: QuilmTypography.body
        color: Theme.quilmSecondaryText
        wrapMode: Text.Wrap
    }

    footer: Control {
        leftPadding: Theme.spacingL
        rightPadding: Theme.spacingL
        bottomPadding: Theme.spacingL
        topPadding: 0
        contentItem: RowLayout {
            spacing: Theme.spacingS
            Item { Layout.fillWidth: true }
            QuilmButton {
                objectName: root.cancelObjectName
                text: root.cancelText
                onClicked: root.close()
            }
            QuilmButton {
                objectName: root.confirmObjectName
                text: root.confirmText
                isPrimary: !root.destructive
                destructive: root.destructive
                onClicked: {
                    root._confirmed = true
                    root.close()
                    root.confirmed()
                }
            }
        }
    }
}
