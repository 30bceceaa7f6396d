import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Core

// One document of the library's list: selection circle, kind, title, file name and size, status
// and a menu of actions. It keeps no state and starts no work: the list hands it the document
// (DocumentRepository's map), the queue's flags and the selection, and reacts to its signals.
Item {
    id: root

    /** The document as DocumentRepository.documents lists it. */
    required property var document
    /** The queue is working on this document right now. */
    property bool isIndexing: false
    /** The document waits in the queue. */
    property bool isQueued: false
    property bool isSelected: false
    /**
     * Why the embedding model cannot be had now, in the interface language, as the host knows it;
     * empty when it does not know. A document that failed for want of the model says this.
     */
    property string modelFailureText: ""

    signal toggleSelection()
    signal indexRequested()
    signal reindexRequested()
    signal showInFolderRequested()
    /** The list asks for confirmation itself. */
    signal deleteRequested()

    readonly property bool isIndexed: !!document && !!document.isIndexed
    /**
     * The failure as the row says it, in the interface language: the embedding model's as the host
     * knows it, the others by their string-table text (one the table does not know as recorded).
     */
    readonly property string lastError: {
        if (!document || !document.lastError)
            return ""
        if (document.modelUnavailable)
            return modelFailureText !== "" ? modelFailureText : qsTr("document_model_unavailable")
        if (!document.lastErrorKey)
            return document.lastError
        let text = qsTr(document.lastErrorKey)
        for (let i = 0; i < document.lastErrorArguments.length; ++i) {
            const key = document.lastErrorArgumentKeys[i]
            text = text.arg(key !== "" ? qsTr(key) : document.lastErrorArguments[i])
        }
        return text
    }
    /** indexing, indexed, queued, failed or pending, in that order of precedence. */
    readonly property string status: isIndexing ? "indexing"
                                   : isIndexed ? "indexed"
                                   : isQueued ? "queued"
                                   : lastError !== "" ? "failed" : "pending"
    readonly property var statusInfo: ({
        indexing: { icon: "arrow.triangle.2.circlepath", color: Theme.quilmAccent, label: qsTr("document_indexing") },
        indexed: { icon: "checkmark.circle.fill", color: Theme.quilmSuccess, label: qsTr("document_indexed") },
        queued: { icon: "clock.badge.checkmark.fill", color: Theme.quilmAccent, label: qsTr("document_queued") },
        failed: { icon: "exclamationmark.circle.fill", color: Theme.quilmError, label: qsTr("document_index_failed") },
        pending: { icon: "clock.arrow.circlepath", color: "orange", label: qsTr("document_pending") }
    })[status]

    /** The status symbol's tooltip: the error itself for a failed document. */
    readonly property string statusTooltip: status === "failed" ? lastError : statusInfo.label

    function symbol(name: string): url {
        return Qt.resolvedUrl("icons/" + name + ".svg")
    }

    /**
     * The row's menu of actions, made the first time it opens: a list of many documents makes no
     * menus nobody opens.
     */
    property QuilmMenu menu: null

    /** Opens the row's menu of actions under its button (the button's and the keyboard's way to them). */
    function openMenu() {
        if (!root.menu)
            root.menu = menuComponent.createObject(root, { row: root })
        root.menu.popup(menuButton, 0, menuButton.height)
    }

    implicitWidth: 480
    implicitHeight: row.implicitHeight + 12

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        anchors.leftMargin: Theme.listMargin
        anchors.rightMargin: Theme.listMargin
        spacing: 10

        AbstractButton {
            objectName: "documentCheckbox"
            // the list's row is the Tab stop; Space on it toggles the selection
            focusPolicy: Qt.NoFocus
            implicitWidth: 22
            implicitHeight: 22
            checkable: false
            checked: root.isSelected
            Accessible.name: root.isSelected ? "checkmark.circle.fill" : "circle"
            contentItem: IconImage {
                source: root.symbol(root.isSelected ? "checkmark.circle.fill" : "circle")
                sourceSize.width: 18
                sourceSize.height: 18
                color: root.isSelected ? Theme.quilmAccent : Theme.quilmSecondaryText
            }
            onClicked: root.toggleSelection()
        }

        IconImage {
            objectName: "documentFileIcon"
            Layout.preferredWidth: 28
            source: root.document ? root.symbol(root.document.icon) : ""
            sourceSize.width: 20
            sourceSize.height: 20
            color: Theme.quilmAccent
        }

        ColumnLayout {
            id: contentInfo
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "documentTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.document ? root.document.title : ""
                font.pixelSize: QuilmTypography.subheadline.pixelSize
                font.weight: Font.Medium
                color: palette.windowText
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Label {
                    objectName: "documentFileName"
                    // as wide as the name needs (rounded up, or a fraction of a pixel elides it),
                    // narrower only when the row is
                    Layout.fillWidth: true
                    Layout.maximumWidth: Math.ceil(implicitWidth) + 1
                    textFormat: Text.PlainText
                    text: root.document ? root.document.originalFilename : ""
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                }
                Label {
                    id: bullet
                    text: "\u2022"
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
                Label {
                    id: fileSize
                    objectName: "documentFileSize"
                    text: root.document ? Format.size(root.document.fileSizeBytes) : ""
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
                Item { Layout.fillWidth: true }
            }
            // Why the document could not be indexed (a file too complex to read, say): said on
            // the row itself, not only in the symbol's tooltip.
            Label {
                objectName: "documentError"
                visible: root.status === "failed"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.lastError
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font: QuilmTypography.caption
                // (error text: readable on a selected row's tint as well)
                color: Theme.quilmErrorText
            }
        }

        Item {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20

            BusyIndicator {
                objectName: "documentStatusSpinner"
                anchors.centerIn: parent
                visible: root.status === "indexing"
                running: visible
                width: 20
                height: 20
                scale: 0.8
            }
            IconImage {
                id: statusIcon
                objectName: "documentStatusIcon"
                anchors.centerIn: parent
                visible: root.status !== "indexing"
                source: root.symbol(root.statusInfo.icon)
                sourceSize.width: 16
                sourceSize.height: 16
                color: root.statusInfo.color
                Accessible.name: root.statusInfo.icon

                HoverHandler { id: statusHover }
                ToolTip.visible: statusHover.hovered
                ToolTip.text: root.statusTooltip
            }
        }

        AbstractButton {
            id: menuButton
            objectName: "documentActionButton"
            focusPolicy: Qt.NoFocus
            implicitWidth: 28
            implicitHeight: 24
            contentItem: IconImage {
                source: root.symbol("ellipsis.circle")
                sourceSize.width: 18
                sourceSize.height: 18
                color: Theme.quilmSecondaryText
            }
            onClicked: root.openMenu()
        }
    }

    Component {
        id: menuComponent

        QuilmMenu {
            id: rowMenu
            objectName: "documentMenu"
            /** The row whose document the menu shows and whose signals it sends. */
            required property DocumentRow row

            MenuItem {
                objectName: "documentMenuStatus"
                enabled: false
                icon.source: rowMenu.row.symbol(rowMenu.row.statusInfo.icon)
                text: rowMenu.row.statusInfo.label
            }
            MenuItem {
                id: errorEntry
                objectName: "documentMenuError"
                enabled: false
                visible: rowMenu.row.status === "failed"
                height: visible ? implicitHeight : 0
                text: rowMenu.row.lastError
                font: QuilmTypography.caption
                // the error itself, under the status line, in the secondary colour; it wraps within
                // the width the other entries give the menu (a long one would take the menu across
                // the window and still be cut short)
                implicitWidth: leftPadding + rightPadding
                palette.windowText: Theme.quilmSecondaryText
                palette.disabled.windowText: Theme.quilmSecondaryText
                contentItem: Label {
                    text: errorEntry.text
                    textFormat: Text.PlainText
                    font: errorEntry.font
                    color: Theme.quilmSecondaryText
                    wrapMode: Text.Wrap
                }
            }
            MenuSeparator {}
            MenuItem {
                objectName: "documentMenuType"
                enabled: false
                icon.source: rowMenu.row.symbol("doc")
                text: rowMenu.row.document ? qsTr("document_type_" + rowMenu.row.document.fileType) : ""
            }
            MenuItem {
                objectName: "documentMenuSize"
                enabled: false
                icon.source: rowMenu.row.symbol("internaldrive")
                text: rowMenu.row.document ? Format.size(rowMenu.row.document.fileSizeBytes) : ""
            }
            MenuItem {
                objectName: "documentMenuChunks"
                enabled: false
                visible: rowMenu.row.isIndexed
                height: visible ? implicitHeight : 0
                icon.source: rowMenu.row.symbol("square.stack.3d.up")
                text: rowMenu.row.document ? qsTr("document_chunks_count", "", rowMenu.row.document.chunkCount) : ""
            }
            MenuItem {
                objectName: "documentMenuCreated"
                enabled: false
                icon.source: rowMenu.row.symbol("calendar")
                text: rowMenu.row.document && rowMenu.row.document.createdAt
                      ? Format.abbreviatedDateTime(new Date(rowMenu.row.document.createdAt)) : ""
            }
            MenuSeparator {}
            MenuItem {
                objectName: "documentMenuIndex"
                visible: !rowMenu.row.isIndexed && !rowMenu.row.isIndexing
                height: visible ? implicitHeight : 0
                icon.source: rowMenu.row.symbol("bolt.fill")
                text: rowMenu.row.document && rowMenu.row.document.hasFailed ? qsTr("retry") : qsTr("document_index_now")
                onTriggered: {
                    console.info("📑 Index button clicked: " + rowMenu.row.document.title)
                    rowMenu.row.indexRequested()
                }
            }
            MenuItem {
                objectName: "documentMenuReindex"
                visible: rowMenu.row.isIndexed && !rowMenu.row.isIndexing
                height: visible ? implicitHeight : 0
                icon.source: rowMenu.row.symbol("arrow.triangle.2.circlepath")
                text: qsTr("reindex_document")
                onTriggered: {
                    console.info("📑 Reindex button clicked: " + rowMenu.row.document.title)
                    rowMenu.row.reindexRequested()
                }
            }
            MenuItem {
                objectName: "documentMenuShow"
                icon.source: rowMenu.row.symbol("folder")
                text: qsTr("document_show_in_finder")
                onTriggered: rowMenu.row.showInFolderRequested()
            }
            MenuSeparator {}
            DestructiveMenuItem {
                objectName: "documentMenuDelete"
                icon.source: rowMenu.row.symbol("trash")
                text: qsTr("delete")
                onTriggered: rowMenu.row.deleteRequested()
            }
        }
    }
}
