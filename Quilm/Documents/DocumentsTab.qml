pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Documents
import Quilm.Core

// The knowledge base's documents: the library's list with its status bar, selection toolbar and
// the queue's progress, the import button with its file picker, and a drop target for files from
// the file manager. Whatever is imported here is indexed through the import queue.
Item {
    id: root

    readonly property DocumentsTabModel model: DocumentsTabModel {}
    /** Why the embedding model cannot be had now, in the interface language; given by the host. */
    property string modelFailureText: ""
    /** A file drag hovers over the tab. */
    readonly property bool isDropTargeted: dropArea.isTargeted

    function symbol(name: string): url {
        return Qt.resolvedUrl("icons/" + name + ".svg")
    }

    /** The kinds of file the import offers: the library's documents first, then any file. */
    readonly property var importFilters: [
        { name: qsTr("documents") + " (" + picker.documentPatterns + ")", globs: picker.documentGlobs },
        { name: qsTr("all_files"), globs: ["*"] }
    ]

    /** The import button: the desktop's file chooser, or our own dialog where the desktop has none. */
    function chooseFiles(): void {
        if (picker.isOpen || importDialog.opened)
            return
        picker.open(root, qsTr("import_document"), qsTr("file_dialog_open"), root.importFilters, root.model.importFolder)
    }

    /** Escape on the screen: empties the selection, wherever the keyboard is; false when nothing was selected. */
    function emptySelection(): bool {
        if (root.model.selectedCount === 0)
            return false
        root.model.clearSelection()
        return true
    }

    function confirmDelete(ids: list<string>): void {
        root.model.selection = ids
        deleteDialog.open()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "statusBar"
            Layout.fillWidth: true
            implicitHeight: statusRow.implicitHeight + 12
            color: Qt.rgba(palette.mid.r, palette.mid.g, palette.mid.b, 0.05)
            RowLayout {
                id: statusRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                Label {
                    objectName: "documentCount"
                    text: qsTr("documents_count", "", root.model.documentCount)
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "pendingCount"
                    visible: root.model.pendingCount > 0
                    text: root.model.pendingCount + " " + qsTr("document_pending").toLowerCase()
                    font: QuilmTypography.caption
                    color: "orange"
                }
                QuilmButton {
                    objectName: "indexAllButton"
                    textOnly: true
                    visible: root.model.showsIndexAll
                    font: QuilmTypography.caption
                    icon.source: root.symbol("bolt.fill")
                    icon.width: QuilmTypography.caption.pixelSize
                    icon.height: QuilmTypography.caption.pixelSize
                    text: qsTr("document_index_all")
                    onClicked: root.model.indexAllUnindexed()
                }
                QuilmButton {
                    id: selectAllButton
                    objectName: "selectAllButton"
                    textOnly: true
                    visible: root.model.showsSelectAll
                    font: QuilmTypography.caption
                    icon.source: Theme.iconSource("checkmark.circle")
                    icon.width: QuilmTypography.caption.pixelSize
                    icon.height: QuilmTypography.caption.pixelSize
                    text: qsTr("select_all")
                    // The button hides once all is selected: the keyboard goes on to the list.
                    onClicked: {
                        root.model.selectAll()
                        list.forceActiveFocus(selectAllButton.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
                    }
                }
            }
        }

        // A deletion that kept a document (its passages could not be removed from the knowledge
        // base): the document stays listed, and the user is told why.
        Rectangle {
            objectName: "deleteErrorBar"
            Layout.fillWidth: true
            visible: root.model.deleteError !== ""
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
                    // the cause in the interface language (the system's own words are in the log)
                    text: qsTr("document_delete_failed").arg(qsTr(root.model.deleteErrorKey))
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
                    onClicked: root.model.dismissDeleteError()
                }
            }
        }

        Rectangle {
            objectName: "selectionToolbar"
            visible: root.model.selectedCount > 0
            Layout.fillWidth: true
            implicitHeight: toolbar.implicitHeight + 12
            color: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.1)
            RowLayout {
                id: toolbar
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                Label {
                    objectName: "selectedCount"
                    text: qsTr("selected_count").arg(Format.number(root.model.selectedCount))
                    font.pixelSize: QuilmTypography.caption.pixelSize
                    font.weight: Font.Medium
                }
                Item { Layout.fillWidth: true }
                QuilmButton {
                    objectName: "indexNowButton"
                    textOnly: true
                    visible: root.model.showsIndexNow
                    font: QuilmTypography.caption
                    icon.source: root.symbol("bolt.fill")
                    icon.width: QuilmTypography.caption.pixelSize
                    icon.height: QuilmTypography.caption.pixelSize
                    text: qsTr("document_index_now")
                    onClicked: root.model.indexUnindexed(root.model.selection)
                }
                QuilmButton {
                    objectName: "showInFolderButton"
                    textOnly: true
                    font: QuilmTypography.caption
                    icon.source: Theme.iconSource("folder")
                    icon.width: QuilmTypography.caption.pixelSize
                    icon.height: QuilmTypography.caption.pixelSize
                    text: qsTr("document_show_in_finder")
                    onClicked: root.model.showInFolderSelected()
                }
                QuilmButton {
                    objectName: "deleteSelectionButton"
                    textOnly: true
                    destructive: true
                    font: QuilmTypography.caption
                    icon.source: Theme.iconSource("trash")
                    icon.width: QuilmTypography.caption.pixelSize
                    icon.height: QuilmTypography.caption.pixelSize
                    icon.color: Theme.quilmError
                    text: qsTr("delete")
                    onClicked: deleteDialog.open()
                }
                Rectangle { implicitWidth: 1; implicitHeight: 16; color: palette.mid }
                ActionIconButton {
                    objectName: "clearSelectionButton"
                    systemName: "xmark.circle.fill"
                    color: Theme.quilmSecondaryText
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("clear_selection")
                    onClicked: root.model.clearSelection()
                }
            }
        }

        Rectangle {
            objectName: "queueProgressBar"
            visible: root.model.isProcessing
            Layout.fillWidth: true
            implicitHeight: queueRow.implicitHeight + 8
            color: Qt.rgba(palette.mid.r, palette.mid.g, palette.mid.b, 0.05)
            RowLayout {
                id: queueRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 8
                ProgressBar {
                    objectName: "queueProgress"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: root.model.overallProgress
                }
                Label {
                    objectName: "queueCompleted"
                    text: root.model.completedCount + "/" + root.model.queuedCount
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
                Label {
                    objectName: "queueFailed"
                    visible: root.model.failedCount > 0
                    text: "(" + root.model.failedCount + " " + qsTr("analysis_failed_short") + ")"
                    font: QuilmTypography.caption
                    color: Theme.quilmError
                }
            }
        }

        // A choice that held items which are not files here (web addresses, the trash): how many.
        Rectangle {
            objectName: "notLocalBar"
            Layout.fillWidth: true
            visible: root.model.notLocalCount > 0
            implicitHeight: notLocalRow.implicitHeight + 12
            color: "transparent"
            Rectangle {
                width: 3
                height: parent.height
                color: Theme.quilmError
            }
            RowLayout {
                id: notLocalRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                Text {
                    objectName: "notLocalText"
                    Layout.fillWidth: true
                    text: qsTr("documents_not_local", "", root.model.notLocalCount)
                    textFormat: Text.PlainText
                    color: Theme.quilmPrimaryText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                }
                QuilmButton {
                    objectName: "dismissNotLocal"
                    textOnly: true
                    text: qsTr("ok")
                    font.pixelSize: 11
                    onClicked: root.model.dismissNotLocal()
                }
            }
        }

        // Files being copied into the library, and those that could not be, with the reason: a
        // list that makes rows only for what it shows, however many files were chosen.
        ListView {
            id: importList
            objectName: "importRows"
            visible: root.model.importRows.count > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: Math.min(contentHeight, 160)
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: root.model.importRows
            ScrollBar.vertical: QuilmScrollBar {}
            delegate: RowLayout {
                    id: importRow
                    required property var modelData
                    required property int index
                    readonly property bool failed: modelData.error !== ""
                    objectName: "importRow_" + index
                    width: ListView.view.width
                    spacing: 8
                    IconImage {
                        source: root.symbol(importRow.failed ? "exclamationmark.circle.fill" : "doc")
                        sourceSize.width: 16
                        sourceSize.height: 16
                        color: importRow.failed ? Theme.quilmError : Theme.quilmSecondaryText
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "importName"
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: importRow.modelData.name
                            elide: Text.ElideMiddle
                            font: QuilmTypography.body
                        }
                        RowLayout {
                            visible: !importRow.failed
                            Layout.fillWidth: true
                            ProgressBar {
                                objectName: "importProgress"
                                Layout.fillWidth: true
                                value: importRow.modelData.progress
                            }
                            Label {
                                text: qsTr("document_copying")
                                font: QuilmTypography.caption
                                color: Theme.quilmSecondaryText
                            }
                        }
                        Label {
                            objectName: "importError"
                            visible: importRow.failed
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            // the reason in the interface language (a kind the library cannot
                            // read says which kinds it can)
                            text: {
                                const row = importRow.modelData
                                if (row.reasonKey === "")
                                    return row.error
                                let said = qsTr(row.reasonKey)
                                for (let i = 0; i < row.reasonArguments.length; ++i) {
                                    const key = row.reasonArgumentKeys[i]
                                    said = said.arg(key !== "" ? qsTr(key) : row.reasonArguments[i])
                                }
                                return said
                            }
                            wrapMode: Text.Wrap
                            font: QuilmTypography.caption
                            color: Theme.quilmError
                        }
                    }
                    ActionIconButton {
                        objectName: "dismissImportButton"
                        visible: importRow.failed
                        systemName: "xmark.circle.fill"
                        color: Theme.quilmSecondaryText
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("document_dismiss")
                        onClicked: root.model.dismissImport(importRow.modelData.key)
                    }
                }
        }

        Item {
            objectName: "emptyState"
            visible: root.model.documentCount === 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                anchors.fill: parent
                anchors.margins: 8
                color: "transparent"
                radius: 12
                // a dashed outline: Qt Quick draws no dashed borders, so the dashes are a Canvas
                Canvas {
                    id: dashes
                    anchors.fill: parent
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.setLineDash([8, 8])
                        ctx.lineWidth = 1
                        ctx.strokeStyle = Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g,
                                                  Theme.quilmSecondaryText.b, 0.3)
                        ctx.beginPath()
                        ctx.roundedRect(0.5, 0.5, dashes.width - 1, dashes.height - 1, 12, 12)
                        ctx.stroke()
                    }
                }
            }
            ColumnLayout {
                anchors.fill: parent
                spacing: 16
                Item { Layout.fillHeight: true }
                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    source: root.symbol("doc.text")
                    sourceSize.width: 48
                    sourceSize.height: 48
                    color: Theme.quilmSecondaryText
                }
                Label {
                    objectName: "emptyTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("no_documents")
                    font: QuilmTypography.headline
                }
                Label {
                    objectName: "emptyHint"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("no_documents_hint")
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
                Item { Layout.fillHeight: true }
            }
        }

        ListView {
            id: list
            objectName: "documentList"
            visible: root.model.documentCount > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: root.model.documentList
            ScrollBar.vertical: QuilmScrollBar {}
            // Escape in the list empties its selection; with nothing selected it changes nothing.
            // Either way the list keeps the key (and the focus): it claims it before the screen
            // header's Escape (back) can.
            // (only while the list is on screen: a list hidden behind an open page may keep the focus)
            Keys.onShortcutOverride: (event) => { event.accepted = event.key === Qt.Key_Escape && list.visible }
            Keys.onEscapePressed: (event) => {
                root.model.clearSelection()
                event.accepted = true
            }
            readonly property FocusScroller focusScroller: FocusScroller {
                flickable: list
                enabled: list.visible
                margin: Theme.focusRingWidth + 1
            }

            delegate: Rectangle {
                id: entry
                objectName: "documentRow"
                required property var modelData
                required property int index
                readonly property string documentId: modelData.id
                readonly property bool isSelected: root.model.listed(root.model.selection, documentId)

                width: ListView.view.width
                implicitHeight: row.implicitHeight

                // One Tab stop per row: Space toggles its selection, Return, the menu key or
                // Shift+F10 opens its actions, the arrows move to the row above or below.
                activeFocusOnTab: true
                readonly property bool visualFocus: activeFocus
                onActiveFocusChanged: if (activeFocus) list.currentIndex = entry.index
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Space) {
                        root.model.toggleSelection(entry.documentId)
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Menu
                               || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                        row.openMenu()
                    } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                        const next = list.itemAtIndex(entry.index + (event.key === Qt.Key_Up ? -1 : 1))
                        if (next)
                            next.forceActiveFocus(Qt.TabFocusReason)
                    } else {
                        return
                    }
                    event.accepted = true
                }
                color: isSelected ? Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.15)
                     : index % 2 === 1 ? Qt.rgba(palette.mid.r, palette.mid.g, palette.mid.b, 0.08) : "transparent"
                radius: 4

                TapHandler {
                    id: tap
                    acceptedButtons: Qt.LeftButton
                    onTapped: {
                        list.forceActiveFocus()
                        if (tap.point.modifiers & Qt.ControlModifier)
                            root.model.toggleSelection(entry.documentId)
                        else
                            root.model.selection = [entry.documentId]
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        const ids = entry.isSelected ? root.model.selection : [entry.documentId]
                        contextMenu.ids = ids
                        contextMenu.popup()
                    }
                }

                DocumentRow {
                    id: row
                    // the status is part of the name, so a reader of the window sees which symbol is shown
                    objectName: "row_" + row.status
                    anchors.left: parent.left
                    anchors.right: parent.right
                    document: entry.modelData
                    isIndexing: root.model.currentDocumentId === entry.documentId
                    isQueued: root.model.listed(root.model.queuedIds, entry.documentId)
                    isSelected: entry.isSelected
                    modelFailureText: root.modelFailureText
                    onToggleSelection: root.model.toggleSelection(entry.documentId)
                    onIndexRequested: root.model.indexDocument(entry.documentId)
                    onReindexRequested: root.model.reindexDocument(entry.documentId)
                    onShowInFolderRequested: root.model.showInFolder([entry.documentId])
                    onDeleteRequested: root.confirmDelete([entry.documentId])
                }
            }
        }

        QuilmButton {
            objectName: "importButton"
            isPrimary: true
            Layout.fillWidth: true
            Layout.margins: 16
            icon.source: root.symbol("plus.circle.fill")
            icon.width: 16
            icon.height: 16
            text: qsTr("import_document")
            onClicked: root.chooseFiles()
        }
    }

    // Command-A of the status bar and Delete of the selection toolbar.
    Shortcut {
        sequence: "Ctrl+A"
        enabled: root.model.showsSelectAll
        onActivated: root.model.selectAll()
    }
    Shortcut {
        sequence: "Delete"
        enabled: root.model.selectedCount > 0
        onActivated: deleteDialog.open()
    }

    DocumentDropArea {
        id: dropArea
        anchors.fill: parent
        onFilesDropped: (urls) => root.model.handleDroppedUrls(urls)
    }

    Rectangle {
        objectName: "tabDropOverlay"
        anchors.fill: parent
        visible: root.isDropTargeted
        color: Qt.rgba(Theme.quilmAccentFill.r, Theme.quilmAccentFill.g, Theme.quilmAccentFill.b, 0.92)
        Canvas {
            id: overlayDashes
            anchors.fill: parent
            anchors.margins: 16
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.setLineDash([10 / 3, 10 / 3])
                ctx.lineWidth = 3
                ctx.strokeStyle = "white"
                ctx.beginPath()
                ctx.roundedRect(1.5, 1.5, overlayDashes.width - 3, overlayDashes.height - 3, 12, 12)
                ctx.stroke()
            }
        }
        Column {
            anchors.centerIn: parent
            spacing: 16
            IconImage {
                anchors.horizontalCenter: parent.horizontalCenter
                source: Theme.iconSource("arrow.down.doc.fill")
                sourceSize.width: 56
                sourceSize.height: 56
                color: "white"
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("import_document")
                font: Qt.font({ pixelSize: 22, weight: Font.Bold })
                color: "white"
            }
        }
    }

    DocumentFilePicker {
        id: picker
        onFilesChosen: (urls) => root.model.importUrls(urls)
        onOwnDialogNeeded: importDialog.openIn(root.model.importFolder)
    }

    DocumentImportDialog {
        id: importDialog
        objectName: "importDialog"
        picker: picker
        filters: root.importFilters
        onFilesChosen: (urls) => root.model.importUrls(urls)
    }

    QuilmMenu {
        id: contextMenu
        objectName: "documentContextMenu"
        property list<string> ids
        readonly property int unindexed: root.model.unindexedCountOf(contextMenu.ids)

        MenuItem {
            objectName: "contextIndex"
            visible: contextMenu.unindexed > 0
            height: visible ? implicitHeight : 0
            icon.source: root.symbol("bolt.fill")
            text: qsTr("document_index_selected").arg(Format.number(contextMenu.unindexed))
            onTriggered: root.model.indexUnindexed(contextMenu.ids)
        }
        MenuItem {
            objectName: "contextShowInFolder"
            icon.source: Theme.iconSource("folder")
            text: qsTr("document_show_in_finder")
            onTriggered: root.model.showInFolder(contextMenu.ids)
        }
        MenuSeparator {}
        DestructiveMenuItem {
            objectName: "documentContextDelete"
            icon.source: Theme.iconSource("trash")
            text: qsTr("delete_selected").arg(Format.number(contextMenu.ids.length))
            onTriggered: root.confirmDelete(contextMenu.ids)
        }
    }

    ConfirmationDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: qsTr("document_delete_confirm")
        message: qsTr("documents_delete_message", "", root.model.selectedCount)
        confirmText: qsTr("delete")
        messageObjectName: "deleteMessage"
        confirmObjectName: "confirmDelete"
        cancelObjectName: "cancelDelete"
        onConfirmed: root.model.deleteSelected()
    }
}
