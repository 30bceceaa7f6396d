pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Quilm.DesignSystem
import Quilm.Documents
import Quilm.Core

// The import's own file dialog, for a session whose desktop offers no file chooser: the folder's
// path in a location bar (Ctrl+L; a path typed there opens a folder or imports a file), the
// folder's files, the kind of file shown, and "Cancel" and "Open". From the keyboard, Tab and
// Shift+Tab go round all of them, the arrows move in the list, Space adds a file to the choice,
// Return opens a folder or imports the files, Backspace goes up a folder and Escape closes.
QuilmSheet {
    id: root

    /** Where typed locations are looked up. */
    required property DocumentFilePicker picker
    /** The kinds of file to choose from: maps of "name" and "globs"; the first shows at opening. */
    property var filters: []
    /** The folder listed. */
    property url folder
    /** The chosen files (URLs of the listed folder). */
    property var chosen: []
    /** The folder above the one listed; the same folder at the top of the file system. */
    readonly property url parentFolder: root.picker.locate("..", root.folder)
    /** Why the typed location could not be opened; empty when it could. */
    property string locationError: ""

    /** The user chose @p urls (local file URLs). */
    signal filesChosen(var urls)

    width: Math.min(parent ? parent.width - 2 * Theme.spacingL : 640, Math.max(640, footerRow.implicitWidth + 2 * Theme.spacingL))
    height: Math.min(parent ? parent.height - 2 * Theme.spacingL : 480, 480)
    padding: Theme.spacingM

    /** Shows the dialog on @p start with nothing chosen. */
    function openIn(start: url): void {
        root.chosen = []
        root.locationError = ""
        root.showFolder(start)
        filterBox.currentIndex = 0
        root.open()
    }

    function showFolder(target: url): void {
        root.folder = target
        root.chosen = []
        locationField.text = root.picker.pathOf(target)
        files.currentIndex = -1
    }

    function isChosen(fileUrl: url): bool {
        return root.chosen.some((chosenUrl) => String(chosenUrl) === String(fileUrl))
    }

    function finish(urls: var): void {
        if (urls.length === 0)
            return
        root.close()
        root.filesChosen(urls)
    }

    /**
     * Return on the list or "Open": the current folder opens; otherwise the chosen files, or the
     * current one; with neither, the location typed into the bar.
     */
    function openCurrent(): void {
        const index = files.currentIndex
        if (index >= 0 && folderModel.get(index, "fileIsDir")) {
            root.showFolder(folderModel.get(index, "fileUrl"))
            return
        }
        if (root.chosen.length > 0)
            root.finish(root.chosen)
        else if (index >= 0)
            root.finish([folderModel.get(index, "fileUrl")])
        else if (locationField.text.trim() !== root.picker.pathOf(root.folder))
            root.openTyped()
    }

    function goUp(): void {
        if (String(root.parentFolder) !== String(root.folder))
            root.showFolder(root.parentFolder)
    }

    /** A path typed into the location bar: a folder opens, a file is imported, anything else says so. */
    function openTyped(): void {
        const place = root.picker.locate(locationField.text, root.folder)
        const kind = root.picker.kindOf(place)
        if (kind === "folder") {
            root.locationError = ""
            root.showFolder(place)
            files.forceActiveFocus(Qt.OtherFocusReason)
        } else if (kind === "file") {
            root.locationError = ""
            root.finish([place])
        } else {
            root.locationError = qsTr("file_dialog_not_found").arg(locationField.text.trim())
        }
    }

    /** Moves the list's current row by @p step; the file there becomes the choice unless @p keepChoice. */
    function move(step: int, keepChoice: bool): void {
        if (folderModel.count === 0)
            return
        const index = Math.max(0, Math.min(folderModel.count - 1, files.currentIndex + step))
        files.currentIndex = index
        if (!keepChoice)
            root.chosen = folderModel.get(index, "fileIsDir") ? [] : [folderModel.get(index, "fileUrl")]
    }

    function toggleCurrent(): void {
        const index = files.currentIndex
        if (index < 0 || folderModel.get(index, "fileIsDir"))
            return
        const fileUrl = folderModel.get(index, "fileUrl")
        root.chosen = root.isChosen(fileUrl) ? root.chosen.filter((chosenUrl) => String(chosenUrl) !== String(fileUrl))
                                             : root.chosen.concat([fileUrl])
    }

    onOpened: files.forceActiveFocus(Qt.OtherFocusReason)

    // The location bar, as in the desktop's dialogs.
    Shortcut {
        sequence: "Ctrl+L"
        enabled: root.opened
        onActivated: {
            locationField.forceActiveFocus(Qt.ShortcutFocusReason)
            locationField.selectAll()
        }
    }

    FolderListModel {
        id: folderModel
        folder: root.folder
        nameFilters: filterBox.currentIndex >= 0 && filterBox.currentIndex < root.filters.length
                     ? root.filters[filterBox.currentIndex].globs : ["*"]
        caseSensitive: false
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacingS

        Label {
            objectName: "importDialogTitle"
            Layout.fillWidth: true
            text: qsTr("import_document")
            font: QuilmTypography.headline
            color: Theme.quilmPrimaryText
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingS

            ActionIconButton {
                id: upButton
                objectName: "parentFolderButton"
                systemName: "chevron.up"
                color: Theme.quilmSecondaryText
                enabled: String(root.parentFolder) !== String(root.folder)
                focusPolicy: Qt.StrongFocus
                Accessible.name: qsTr("file_dialog_parent_folder")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("file_dialog_parent_folder")
                onClicked: root.goUp()
            }

            TextField {
                id: locationField
                objectName: "locationField"
                Layout.fillWidth: true
                font: QuilmTypography.body
                color: Theme.quilmPrimaryText
                placeholderText: qsTr("file_dialog_location")
                placeholderTextColor: Theme.quilmTertiaryText
                selectionColor: Theme.quilmAccentFill
                selectedTextColor: "#ffffff"
                selectByMouse: true
                Accessible.name: qsTr("file_dialog_location")
                background: Rectangle {
                    implicitHeight: 32
                    radius: Theme.buttonCornerRadius
                    color: Theme.quilmSecondaryBackground
                    border.width: 1
                    border.color: Theme.quilmSeparator
                }
                onTextEdited: root.locationError = ""
                onAccepted: root.openTyped()
            }
        }

        Label {
            objectName: "locationError"
            Layout.fillWidth: true
            visible: root.locationError !== ""
            text: root.locationError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QuilmTypography.subheadline
            color: Theme.quilmError
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Theme.buttonCornerRadius
            color: Theme.quilmSecondaryBackground
            border.width: 1
            border.color: files.activeFocus ? Theme.quilmFocusRing : Theme.quilmSeparator

            ListView {
                id: files
                objectName: "fileDialogListView"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: folderModel
                activeFocusOnTab: true
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: qsTr("import_document")

                // The first row becomes current when the keyboard arrives on a list without one.
                onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) root.move(0, root.chosen.length > 0)
                Keys.onPressed: (event) => {
                    const keepChoice = (event.modifiers & Qt.ControlModifier) !== 0
                    if (event.key === Qt.Key_Down) {
                        root.move(files.currentIndex < 0 ? 0 : 1, keepChoice)
                    } else if (event.key === Qt.Key_Up) {
                        root.move(-1, keepChoice)
                    } else if (event.key === Qt.Key_Home) {
                        root.move(-files.count, keepChoice)
                    } else if (event.key === Qt.Key_End) {
                        root.move(files.count, keepChoice)
                    } else if (event.key === Qt.Key_PageDown || event.key === Qt.Key_PageUp) {
                        const rows = Math.max(1, Math.floor(files.height / 32) - 1)
                        root.move(event.key === Qt.Key_PageDown ? rows : -rows, keepChoice)
                    } else if (event.key === Qt.Key_Space) {
                        root.toggleCurrent()
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        root.openCurrent()
                    } else if (event.key === Qt.Key_Backspace
                               || (event.key === Qt.Key_Up && (event.modifiers & Qt.AltModifier))) {
                        root.goUp()
                    } else {
                        return
                    }
                    event.accepted = true
                }

                delegate: Rectangle {
                    id: fileRow
                    required property int index
                    required property string fileName
                    required property url fileUrl
                    required property bool fileIsDir
                    required property var fileSize
                    readonly property bool isChosen: root.isChosen(fileUrl)
                    readonly property bool isCurrent: ListView.isCurrentItem

                    objectName: "fileRow_" + index
                    width: ListView.view.width
                    implicitHeight: 32
                    color: isChosen ? Theme.quilmAccentFill
                         : isCurrent ? Theme.quilmRaised : "transparent"
                    border.width: isCurrent && files.activeFocus ? Theme.focusRingWidth : 0
                    border.color: Theme.quilmFocusRing

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: Theme.spacingS
                        anchors.rightMargin: Theme.spacingS
                        spacing: Theme.spacingS
                        IconImage {
                            source: Qt.resolvedUrl("icons/" + (fileRow.fileIsDir ? "folder" : "doc") + ".svg")
                            sourceSize.width: 16
                            sourceSize.height: 16
                            color: fileRow.isChosen ? "#ffffff" : Theme.quilmSecondaryText
                        }
                        Label {
                            objectName: "fileName"
                            Layout.fillWidth: true
                            text: fileRow.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: QuilmTypography.body
                            color: fileRow.isChosen ? "#ffffff" : Theme.quilmPrimaryText
                        }
                        Label {
                            objectName: "fileSize"
                            visible: !fileRow.fileIsDir
                            text: Format.size(fileRow.fileSize)
                            font: QuilmTypography.subheadline
                            color: fileRow.isChosen ? "#ffffff" : Theme.quilmSecondaryText
                        }
                    }

                    TapHandler {
                        acceptedButtons: Qt.LeftButton
                        onTapped: (eventPoint) => {
                            files.forceActiveFocus(Qt.MouseFocusReason)
                            files.currentIndex = fileRow.index
                            if (fileRow.fileIsDir)
                                root.chosen = []
                            else if (eventPoint.modifiers & Qt.ControlModifier)
                                root.toggleCurrent()
                            else
                                root.chosen = [fileRow.fileUrl]
                        }
                        onDoubleTapped: root.openCurrent()
                    }
                }

                Label {
                    objectName: "emptyFolder"
                    anchors.centerIn: parent
                    width: parent.width - 2 * Theme.spacingM
                    visible: folderModel.status === FolderListModel.Ready && folderModel.count === 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("file_dialog_empty")
                    font: QuilmTypography.body
                    color: Theme.quilmSecondaryText
                }
            }
        }

        RowLayout {
            id: footerRow
            Layout.fillWidth: true
            spacing: Theme.spacingS

            Label {
                objectName: "filterLabel"
                text: qsTr("file_dialog_file_type")
                font: QuilmTypography.body
                color: Theme.quilmPrimaryText
            }
            QuilmComboBox {
                id: filterBox
                objectName: "filterBox"
                /** The widest entry's text, so that none of the kinds of file is cut. */
                readonly property real widestText: Math.ceil(filterWidths.implicitWidth)
                Layout.minimumWidth: widestText + Theme.spacingSM + Theme.spacingXS + leftPadding + rightPadding + 2
                Layout.preferredWidth: Layout.minimumWidth
                font: QuilmTypography.body
                model: root.filters.map((filter) => filter.name)
                Accessible.name: qsTr("file_dialog_file_type")
                onActivated: {
                    root.chosen = []
                    files.currentIndex = -1
                }
                // The entries laid out as the box draws them, unseen: the widest one sets its width.
                Column {
                    id: filterWidths
                    opacity: 0
                    Repeater {
                        model: filterBox.model
                        Text {
                            required property string modelData
                            text: modelData
                            textFormat: Text.PlainText
                            font: filterBox.font
                        }
                    }
                }
                contentItem: Text {
                    objectName: "filterText"
                    leftPadding: Theme.spacingSM
                    rightPadding: Theme.spacingXS
                    text: filterBox.displayText
                    textFormat: Text.PlainText
                    font: filterBox.font
                    color: Theme.quilmPrimaryText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
            Item { Layout.fillWidth: true }
            QuilmButton {
                objectName: "cancelImportButton"
                text: qsTr("cancel")
                Layout.minimumWidth: implicitWidth
                onClicked: root.close()
            }
            QuilmButton {
                objectName: "openImportButton"
                isPrimary: true
                text: qsTr("file_dialog_open")
                Layout.minimumWidth: implicitWidth
                onClicked: root.openCurrent()
            }
        }
    }
}
