import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Dictation
import Quilm.Core

// Shown while dictations are selected: their number, copy, delete and clear.
Rectangle {
    id: root
    objectName: "selectionToolbar"

    required property DictationsTabViewModel viewModel

    implicitHeight: toolbarRow.implicitHeight + 12
    color: Qt.rgba(0, 0.48, 1, 0.1)

    RowLayout {
        id: toolbarRow
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        Text {
            objectName: "selectedCount"
            text: qsTr("selected_count").arg(Format.number(root.viewModel.selectedCount))
            color: Theme.quilmPrimaryText
            font.pixelSize: QuilmTypography.caption.pixelSize
            font.weight: Font.Medium
        }
        Item { Layout.fillWidth: true }
        QuilmButton {
            objectName: "copySelectedButton"
            textOnly: true
            text: qsTr("copy_to_clipboard")
            font: QuilmTypography.caption
            icon.source: Theme.iconSource("doc.on.doc")
            icon.width: QuilmTypography.caption.pixelSize
            icon.height: QuilmTypography.caption.pixelSize
            onClicked: root.viewModel.copySelected()
        }
        QuilmButton {
            objectName: "deleteSelectedButton"
            textOnly: true
            destructive: true
            text: qsTr("delete")
            font: QuilmTypography.caption
            icon.source: Theme.iconSource("trash")
            icon.width: QuilmTypography.caption.pixelSize
            icon.height: QuilmTypography.caption.pixelSize
            onClicked: root.viewModel.askDeleteSelection()
        }
        Rectangle { implicitWidth: 1; implicitHeight: 16; color: Theme.quilmTertiaryText }
        ActionIconButton {
            objectName: "clearSelectionButton"
            systemName: "xmark.circle.fill"
            color: Theme.quilmSecondaryText
            ToolTip.visible: hovered
            ToolTip.text: qsTr("clear_selection")
            onClicked: root.viewModel.clearSelection()
        }
    }
}
