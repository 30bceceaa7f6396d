pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem

// One dictation of the history: checkbox, the whole text with its date and time, copy and delete.
// The row is one Tab stop: Space (or Return) toggles its selection, the menu key opens the menu of
// the rows it concerns; its own buttons are for the mouse, the toolbar and the menu carry their
// actions for the keyboard.
Item {
    id: root

    required property string dictationId
    required property string text
    required property date createdAt
    property bool isSelected: false

    signal toggleSelection()
    signal copyRequested()
    signal deleteRequested()
    /** The menu key on the focused row. */
    signal menuRequested()

    /** The window's focus ring shows on the row while it has the keyboard. */
    readonly property bool visualFocus: activeFocus

    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: root.text
    Accessible.selectable: true
    Accessible.selected: root.isSelected
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.toggleSelection()
            event.accepted = true
        } else if (event.key === Qt.Key_Menu) {
            root.menuRequested()
            event.accepted = true
        }
    }

    objectName: "dictationRow"
    implicitHeight: row.implicitHeight + 12
    implicitWidth: 400

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.listMargin
        anchors.rightMargin: Theme.listMargin
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 10

        AbstractButton {
            objectName: "checkbox"
            focusPolicy: Qt.NoFocus
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 18
            implicitHeight: 18
            checked: root.isSelected
            onClicked: root.toggleSelection()
            // the filled check mark while selected, the empty circle while not
            contentItem: IconImage {
                objectName: "checkboxSymbol"
                source: Theme.iconSource(root.isSelected ? "checkmark.circle.fill" : "circle")
                sourceSize.width: 18
                sourceSize.height: 18
                color: root.isSelected ? Theme.quilmAccent : Theme.quilmSecondaryText
            }
        }

        ColumnLayout {
            objectName: "contentInfo"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
            Text {
                objectName: "dictationText"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.text
                wrapMode: Text.Wrap
                color: Theme.quilmPrimaryText
                font: QuilmTypography.subheadline
            }
            Text {
                objectName: "dictationDate"
                text: Format.dayMonthTime(root.createdAt)
                color: Theme.quilmSecondaryText
                font: QuilmTypography.caption
            }
        }

        ActionIconButton {
            objectName: "copyButton"
            focusPolicy: Qt.NoFocus
            Layout.alignment: Qt.AlignVCenter
            systemName: "doc.on.doc"
            color: Theme.quilmSecondaryText
            ToolTip.visible: hovered
            ToolTip.text: qsTr("copy_to_clipboard")
            onClicked: root.copyRequested()
        }
        ActionIconButton {
            objectName: "deleteButton"
            destructive: true
            focusPolicy: Qt.NoFocus
            Layout.alignment: Qt.AlignVCenter
            systemName: "trash"
            color: Theme.quilmSecondaryText
            ToolTip.visible: hovered
            ToolTip.text: qsTr("delete")
            onClicked: root.deleteRequested()
        }
    }
}
