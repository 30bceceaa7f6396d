pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Records

// The recordings tab of the knowledge base: filter bar, selection toolbar, the host's status bar,
// then the list or an empty state; or, while the host has a recording open, that recording's page
// in place of the whole list. Deleting always asks first.
Item {
    id: root

    /** The knowledge base's status bar, placed under the toolbar. */
    property Component statusBar
    /** The recording whose page is shown, owned by the host; "" shows the list. */
    property string openRecordId
    /** The title of the open recording; "" while the list is shown. */
    property string openRecordTitle
    /** A row was clicked: the host opens that recording. */
    signal recordChosen(recordId: string)
    /** The open recording was deleted from its page: the host goes back to the list. */
    signal recordClosed()

    readonly property RecordingsListModel model: RecordingsListModel {}

    /** Escape on the screen: empties the list's selection, wherever the keyboard is; false when nothing was selected. */
    function emptySelection(): bool {
        if (root.openRecordId !== "" || root.model.selectedCount === 0)
            return false
        root.model.clearSelection()
        return true
    }

    // The list's row that had the keyboard when it opened a recording has it again, as it had it
    // (with its ring when it showed one), once the page closes.
    property bool _listHadKeyboard: false
    property bool _rowShowedRing: false
    function giveListTheKeyboard(): void {
        if (list.visible)
            list.forceActiveFocus(root._rowShowedRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    onRecordChosen: {
        const row = list.currentItem as RecordListItem
        root._listHadKeyboard = list.activeFocus
        root._rowShowedRing = list.activeFocus && row !== null && row.visualFocus
    }
    onOpenRecordIdChanged: {
        if (root.openRecordId !== "")
            return
        root.openRecordTitle = ""
        if (root._listHadKeyboard)
            Qt.callLater(root.giveListTheKeyboard)
        root._listHadKeyboard = false
    }

    function confirmDelete(ids: list<string>): void {
        root.model.setSelection(ids)
        deleteDialog.open()
    }

    // The list's state (search, filters, order, selection) stays while a recording is open.
    // (A Repeater rather than a Loader: Qt 6.4's Loader cannot build a bound component.)
    Repeater {
        id: detail
        objectName: "recordDetailSlot"
        model: root.openRecordId !== "" ? [root.openRecordId] : []
        RecordDetailContent {
            id: page
            required property string modelData
            width: root.width
            height: root.height
            recordId: page.modelData
            onTitleChanged: root.openRecordTitle = page.title
            onRecordDeleted: root.recordClosed()
            onNavigateToCalendar: eventId => Navigation.openCalendarAtEvent(eventId)
            Component.onCompleted: {
                root.openRecordTitle = page.title
                // an id the store does not hold (deleted meanwhile): back to the list
                if (!page.viewModel.hasRecord)
                    root.recordClosed()
            }
        }
    }

    ColumnLayout {
        objectName: "recordingsListPane"
        anchors.fill: parent
        visible: root.openRecordId === ""
        spacing: 0

        RecordingFilterBar {
            objectName: "filterBar"
            Layout.fillWidth: true
            model: root.model
            onAllSelected: (reason) => list.forceActiveFocus(reason)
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
                anchors.leftMargin: Theme.spacingM
                anchors.rightMargin: Theme.spacingM
                spacing: Theme.spacingSM
                Label {
                    objectName: "selectedCount"
                    text: qsTr("selected_count").arg(Format.number(root.model.selectedCount))
                    font.pixelSize: QuilmTypography.caption.pixelSize
                    font.weight: Font.Medium
                }
                Item { Layout.fillWidth: true }
                QuilmButton {
                    objectName: "deleteSelection"
                    textOnly: true
                    destructive: true
                    font: QuilmTypography.caption
                    icon.source: Theme.iconSource("trash")
                    icon.width: 10
                    icon.height: 10
                    icon.color: Theme.quilmError
                    text: qsTr("delete")
                    onClicked: deleteDialog.open()
                }
                Rectangle { implicitWidth: 1; implicitHeight: 16; color: palette.mid }
                ActionIconButton {
                    objectName: "clearSelection"
                    systemName: "xmark.circle.fill"
                    color: Theme.quilmSecondaryText
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("clear_selection")
                    onClicked: root.model.clearSelection()
                }
            }
            Shortcut {
                sequence: "Delete"
                enabled: root.model.selectedCount > 0 && root.openRecordId === ""
                onActivated: deleteDialog.open()
            }
        }

        // Recordings the store could not delete (a read-only disk): they stay, and the tab says why.
        Rectangle {
            objectName: "deleteErrorBar"
            visible: root.model.deleteError !== ""
            Layout.fillWidth: true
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
                anchors.leftMargin: Theme.spacingM
                anchors.rightMargin: Theme.spacingM
                Label {
                    objectName: "deleteErrorText"
                    Layout.fillWidth: true
                    text: qsTr("recording_delete_failed").arg(root.model.deleteError)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: QuilmTypography.caption
                }
                QuilmButton {
                    objectName: "dismissDeleteError"
                    textOnly: true
                    font: QuilmTypography.caption
                    text: qsTr("ok")
                    onClicked: root.model.dismissDeleteError()
                }
            }
        }

        Loader {
            objectName: "statusBarSlot"
            Layout.fillWidth: true
            sourceComponent: root.statusBar
        }

        ListView {
            id: list
            objectName: "recordingsList"
            visible: root.model.filteredCount > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: root.model
            // Rows that scroll out of view or leave with a keystroke of the search hand their items
            // to the rows that come, instead of each row building its own.
            reuseItems: true
            // Only the rows on screen have items: a keystroke changes the lines of those alone,
            // not of rows beyond the edge kept ready for a scroll (which takes reused items).
            cacheBuffer: 0
            ScrollBar.vertical: QuilmScrollBar {}
            // Another search, filter or order starts at its first row, with the keyboard's mark on it.
            Connections {
                target: root.model
                function onNewSearchShown(): void {
                    if (list.count > 0)
                        list.currentIndex = 0
                    list.positionViewAtBeginning()
                }
            }
            // Escape in the list empties its selection; with nothing selected it changes nothing.
            // Either way the list keeps the key (and the focus): it claims it before the screen
            // header's Escape (back) can.
            // (only while the list is on screen: a list hidden behind an open page may keep the focus)
            Keys.onShortcutOverride: (event) => { event.accepted = event.key === Qt.Key_Escape && list.visible }
            Keys.onEscapePressed: root.model.clearSelection()
            // The menu key opens the menu of the marked row.
            Keys.onMenuPressed: {
                if (!list.currentItem)
                    return
                const current = list.currentItem as RecordListItem
                contextMenu.ids = root.model.contextMenuIds(current.recordId)
                contextMenu.popup(current, 0, current.height)
            }
            // From the keyboard: Tab reaches the list, the arrow keys move along its rows and
            // Return (or Space) opens the marked one.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            function openCurrent(): void {
                if (list.currentItem)
                    root.recordChosen((list.currentItem as RecordListItem).recordId)
            }
            Keys.onReturnPressed: list.openCurrent()
            Keys.onEnterPressed: list.openCurrent()
            Keys.onSpacePressed: list.openCurrent()
            delegate: RecordListItem {
                id: row
                onToggleSelection: root.model.toggleSelection(recordId)
                // The list hands the keyboard to its current row: Space (and Return, which presses
                // as Space does) opens it here, before the row's own button takes the key.
                Keys.onSpacePressed: root.recordChosen(row.recordId)
                // Not the row's clicked signal: the row's button reacts to every mouse button, and
                // only a left click opens the recording (the right one opens the menu).
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    onTapped: root.recordChosen(row.recordId)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        contextMenu.ids = root.model.contextMenuIds(row.recordId)
                        contextMenu.popup()
                    }
                }
            }
        }

        // A large library takes a few seconds to read at start: the tab says so, rather than that
        // there are no recordings.
        ColumnLayout {
            objectName: "loadingState"
            visible: !root.model.loaded
            Layout.fillWidth: true
            Layout.maximumWidth: Infinity
            Layout.fillHeight: true
            spacing: Theme.spacingM
            Item { Layout.fillHeight: true }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: visible
            }
            Label {
                objectName: "loadingText"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("recordings_loading")
                font: QuilmTypography.body
                color: palette.placeholderText
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "emptyState"
            visible: root.model.loaded && root.model.filteredCount === 0
            Layout.fillWidth: true
            // A layout is no wider than its children allow unless told: the whole width, so the
            // state stands in the middle of the tab.
            Layout.maximumWidth: Infinity
            Layout.fillHeight: true
            spacing: Theme.spacingM
            Item { Layout.fillHeight: true }
            IconImage {
                objectName: "emptyIcon"
                Layout.alignment: Qt.AlignHCenter
                source: Theme.iconSource(root.model.hasActiveSearch ? "magnifyingglass" : "waveform")
                sourceSize.width: 48
                sourceSize.height: 48
                color: Theme.quilmSecondaryText
            }
            Label {
                objectName: "emptyTitle"
                Layout.alignment: Qt.AlignHCenter
                text: root.model.hasActiveSearch ? qsTr("no_results") : qsTr("no_recordings")
                font: QuilmTypography.headline
            }
            QuilmButton {
                objectName: "clearSearch"
                textOnly: true
                visible: root.model.hasActiveSearch
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("clear_filters")
                onClicked: root.model.clearSearch()
            }
            Label {
                objectName: "emptyHint"
                visible: !root.model.hasActiveSearch
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("no_recordings_hint")
                font: QuilmTypography.caption
                color: Theme.quilmSecondaryText
            }
            Item { Layout.fillHeight: true }
        }
    }

    QuilmMenu {
        id: contextMenu
        objectName: "rowContextMenu"
        property list<string> ids
        DestructiveMenuItem {
            objectName: "deleteFromMenu"
            text: qsTr("delete_selected").arg(Format.number(contextMenu.ids.length))
            icon.source: Theme.iconSource("trash")
            onTriggered: root.confirmDelete(contextMenu.ids)
        }
    }

    ConfirmationDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: qsTr("delete_recording")
        message: qsTr("recordings_delete_message", "", root.model.selectedCount)
        confirmText: qsTr("delete")
        messageObjectName: "deleteMessage"
        confirmObjectName: "confirmDelete"
        cancelObjectName: "cancelDelete"
        onConfirmed: root.model.deleteSelected()
    }
}
