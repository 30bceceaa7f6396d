pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Dictation
import Quilm.Core

// The dictation history: a count and retention line, a toolbar while something is selected, and
// the list (or an empty state). Selection, copy and delete live in the view model.
Item {
    id: root
    objectName: "dictationsTab"

    property DictationsTabViewModel viewModel: DictationsTabViewModel {}
    readonly property var repository: DictationRepository

    /** Escape on the screen: empties the selection, wherever the keyboard is; false when nothing was selected. */
    function emptySelection(): bool {
        if (root.viewModel.selectedCount === 0)
            return false
        root.viewModel.clearSelection()
        return true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "statusBar"
            Layout.fillWidth: true
            implicitHeight: statusRow.implicitHeight + 12
            color: Qt.rgba(1, 1, 1, 0.05)
            RowLayout {
                id: statusRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                Text {
                    objectName: "countLabel"
                    text: qsTr("dictations_count", "", root.repository.dictationCount)
                    color: Theme.quilmSecondaryText
                    font: QuilmTypography.caption
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "retentionHint"
                    text: qsTr("dictation_retention_hint")
                    color: Theme.quilmSecondaryText
                    opacity: 1.0
                    font: QuilmTypography.caption
                }
                QuilmButton {
                    id: selectAllButton
                    objectName: "selectAllButton"
                    textOnly: true
                    visible: root.viewModel.selectedCount === 0 && !root.repository.isEmpty
                    text: qsTr("select_all")
                    font: QuilmTypography.caption
                    icon.source: Theme.iconSource("checkmark.circle")
                    icon.width: QuilmTypography.caption.pixelSize
                    icon.height: QuilmTypography.caption.pixelSize
                    // The button hides once all is selected: the keyboard goes on to the list.
                    onClicked: {
                        root.viewModel.selectAll()
                        list.forceActiveFocus(selectAllButton.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
                    }
                }
            }
        }

        // A delete the store could not write: the dictations stay, and the user is told why.
        Rectangle {
            objectName: "deleteErrorBar"
            Layout.fillWidth: true
            visible: root.viewModel.deleteError !== ""
            implicitHeight: deleteErrorRow.implicitHeight + 12
            color: "transparent"
            Rectangle {
                width: 3
                height: parent.height
                color: Theme.quilmError
            }
            RowLayout {
                id: deleteErrorRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                Text {
                    objectName: "deleteErrorText"
                    Layout.fillWidth: true
                    text: qsTr("dictation_delete_failed").arg(root.viewModel.deleteError)
                    textFormat: Text.PlainText
                    color: Theme.quilmPrimaryText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                }
                QuilmButton {
                    objectName: "dismissDeleteError"
                    textOnly: true
                    text: qsTr("ok")
                    font.pixelSize: 11
                    onClicked: root.viewModel.dismissDeleteError()
                }
            }
        }

        DictationSelectionToolbar {
            Layout.fillWidth: true
            visible: root.viewModel.selectedCount > 0
            viewModel: root.viewModel
        }

        DictationsEmptyState {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.repository.isEmpty
        }

        ListView {
            id: list
            objectName: "dictationList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !root.repository.isEmpty
            clip: true
            focus: true
            model: root.repository
            delegate: DictationListItem {
                id: item
                required property int index
                width: list.width
                // selectedCount ties the binding to selectionChanged.
                isSelected: root.viewModel.selectedCount >= 0 && root.viewModel.isSelected(dictationId)
                onToggleSelection: root.viewModel.toggleSelection(dictationId)
                onCopyRequested: root.viewModel.copyOne(dictationId)
                onDeleteRequested: root.viewModel.askDelete([dictationId])
                onMenuRequested: {
                    contextMenu.ids = root.viewModel.contextIds(item.dictationId)
                    contextMenu.popup(item, 0, item.height)
                }
                onActiveFocusChanged: if (activeFocus) list.currentIndex = item.index
                // The arrow keys move the keyboard to the row above or below.
                Keys.onUpPressed: list.focusRow(item.index - 1)
                Keys.onDownPressed: list.focusRow(item.index + 1)
                Rectangle {
                    anchors.fill: parent
                    z: -1
                    color: item.isSelected ? Qt.rgba(0, 0.48, 1, 0.15)
                                           : (item.index % 2 ? Qt.rgba(1, 1, 1, 0.03) : "transparent")
                }
                // Under the row's own buttons: a click elsewhere on the row selects it (Ctrl
                // toggles, Shift selects the range); a right click opens the menu for the rows it
                // concerns.
                MouseArea {
                    objectName: "rowClickArea"
                    anchors.fill: parent
                    z: -1
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        list.forceActiveFocus()
                        if (mouse.button === Qt.RightButton) {
                            contextMenu.ids = root.viewModel.contextIds(item.dictationId)
                            contextMenu.popup()
                            return
                        }
                        root.viewModel.clickRow(item.dictationId, (mouse.modifiers & Qt.ControlModifier) !== 0,
                                                (mouse.modifiers & Qt.ShiftModifier) !== 0)
                    }
                }
            }
            // Escape in the list empties its selection; with nothing selected it changes nothing.
            // Either way the list keeps the key (and the focus): it claims it before the screen
            // header's Escape (back) can.
            // (only while the list is on screen: a list hidden behind an open page may keep the focus)
            Keys.onShortcutOverride: (event) => { event.accepted = event.key === Qt.Key_Escape && list.visible }
            Keys.onEscapePressed: (event) => { root.viewModel.clearSelection(); event.accepted = true }

            function focusRow(index) {
                if (index < 0 || index >= list.count)
                    return
                list.positionViewAtIndex(index, ListView.Contain)
                const row = list.itemAtIndex(index)
                if (row)
                    row.forceActiveFocus(Qt.TabFocusReason)
            }

            // The row reached with Tab or the arrows is scrolled into view.
            readonly property FocusScroller focusScroller: FocusScroller {
                flickable: list
                enabled: list.visible
                margin: Theme.focusRingWidth + 1
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+A"
        enabled: root.visible && root.viewModel.selectedCount === 0
        onActivated: root.viewModel.selectAll()
    }
    // Delete asks to delete the selection wherever the keyboard is on the tab (a toolbar button
    // clicked last, say), as the toolbar's delete button does.
    Shortcut {
        sequence: "Delete"
        enabled: root.visible && root.viewModel.selectedCount > 0
        onActivated: root.viewModel.askDeleteSelection()
    }

    // The rows a right click concerns: copy their texts, or delete them after the confirmation.
    QuilmMenu {
        id: contextMenu
        objectName: "dictationContextMenu"
        property var ids: []
        MenuItem {
            objectName: "contextCopy"
            text: qsTr("copy_to_clipboard")
            icon.source: Theme.iconSource("doc.on.doc")
            onTriggered: root.viewModel.copyIds(contextMenu.ids)
        }
        MenuSeparator {}
        DestructiveMenuItem {
            objectName: "contextDelete"
            text: qsTr("delete_selected").arg(Format.number(contextMenu.ids.length))
            icon.source: Theme.iconSource("trash")
            onTriggered: root.viewModel.askDelete(contextMenu.ids)
        }
    }

    ConfirmationDialog {
        id: confirm
        objectName: "deleteConfirm"
        visible: root.viewModel.showDeleteConfirm
        title: qsTr("delete_dictation")
        message: qsTr("dictations_delete_message", "", root.viewModel.selectedCount)
        confirmText: qsTr("delete")
        messageObjectName: "deleteMessage"
        confirmObjectName: "confirmDelete"
        cancelObjectName: "cancelDelete"
        onClosed: root.viewModel.showDeleteConfirm = false
        onConfirmed: root.viewModel.deleteSelected()
    }
}
