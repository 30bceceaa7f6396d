pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.App
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Permissions
import Quilm.Dictation
import Quilm.Recording
import Quilm.DesignSystem

// The design system's window: its palette reaches every control, popup and menu.
QuilmWindow {
    id: root

    // The root view keeps its own size fixed at 800 by 600; the window adds only its menu bar.
    readonly property int contentHeight: 600 + (menuBar ? menuBar.implicitHeight : 0)
    width: 800
    height: contentHeight
    minimumWidth: 800
    maximumWidth: 800
    minimumHeight: contentHeight
    maximumHeight: contentHeight
    visible: true
    title: "Quilm"

    menuBar: QuilmMenuBar {
        id: menuBar
        objectName: "menuBar"
        QuilmMenu {
            title: qsTr("menu_help")
            Action {
                objectName: "permissionSetupAction"
                text: qsTr("permission_setup_title") + "…"
                shortcut: "Ctrl+,"
                onTriggered: QuilmApp.openPermissionSetup()
            }
        }
    }

    // F10 opens the menu bar's first menu, as on the desktops; the arrow keys go on from there.
    Shortcut {
        sequence: "F10"
        onActivated: {
            const item = menuBar.itemAt(0)
            if (item)
                item.menu.popup(item, 0, item.height)
        }
    }

    // Ctrl+Q quits from anywhere, a sheet or dialog open or not (a window shortcut is blocked by
    // any modal popup).
    Shortcut {
        sequences: [StandardKey.Quit]
        context: Qt.ApplicationShortcut
        onActivated: root.quitAsked()
    }

    // The user asks to quit (Ctrl+Q, the window's close). A recording whose save failed (a full
    // disk) is still held for Retry: quitting keeps its audio but loses its transcript, so the
    // window asks first. A recording in progress is saved first, and when that save fails the
    // quit stops and asks the same. A logout or shutdown cannot be asked: it saves what it can.
    function quitAsked(): void {
        if (RecordingStateManager.canRetrySave)
            unsavedQuitDialog.open()
        else
            QuilmApp.requestUserQuit()
    }

    Connections {
        target: QuilmApp
        function onQuitStoppedBySave(): void {
            unsavedQuitDialog.open()
        }
    }

    ConfirmationDialog {
        id: unsavedQuitDialog
        objectName: "unsavedQuitDialog"
        title: qsTr("unsaved_recording_quit_title")
        message: qsTr("unsaved_recording_quit_message")
        confirmText: qsTr("unsaved_recording_quit_confirm")
        messageObjectName: "unsavedQuitMessage"
        confirmObjectName: "unsavedQuitConfirm"
        cancelObjectName: "unsavedQuitCancel"
        onConfirmed: QuilmApp.requestQuit()
    }

    ContentView {
        id: contentView
        objectName: "contentView"
        width: 800
        height: 600
    }

    // A change of a setting that could not be written (a full or read-only disk): wherever it was
    // made, the window says so until a later write succeeds or the user closes the notice.
    Rectangle {
        id: settingsSaveError
        objectName: "settingsSaveError"
        property string dismissed: ""
        visible: SettingsManager.saveError !== "" && SettingsManager.saveError !== dismissed
        z: 10
        // Just below the control panel's strip: it covers no control and is seen on every screen.
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.controlPanelHeight
        height: settingsSaveErrorRow.implicitHeight + 12
        color: Qt.rgba(0.6, 0.05, 0.05, 1)
        Row {
            id: settingsSaveErrorRow
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            Label {
                objectName: "settingsSaveErrorText"
                width: parent.width - settingsSaveErrorClose.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("settings_save_failed").arg(SettingsManager.saveError)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
            }
            QuilmButton {
                id: settingsSaveErrorClose
                objectName: "settingsSaveErrorClose"
                text: qsTr("ok")
                onClicked: settingsSaveError.dismissed = SettingsManager.saveError
            }
        }
    }

    // A settings file that could not be read at start: it is kept aside (never written over), the
    // defaults are in use, and the window says where the old file went.
    Rectangle {
        id: settingsDamaged
        objectName: "settingsDamaged"
        visible: SettingsManager.damagedFileProblem !== ""
        z: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.controlPanelHeight + (settingsSaveError.visible ? settingsSaveError.height : 0)
        height: settingsDamagedRow.implicitHeight + 12
        color: Qt.rgba(0.6, 0.05, 0.05, 1)
        Row {
            id: settingsDamagedRow
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            Label {
                objectName: "settingsDamagedText"
                width: parent.width - settingsDamagedClose.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: SettingsManager.damagedFileAside !== ""
                      ? qsTr("settings_file_damaged").arg(SettingsManager.damagedFileProblem).arg(SettingsManager.damagedFileAside)
                      : qsTr("settings_file_damaged_in_place").arg(SettingsManager.damagedFileProblem)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
            }
            QuilmButton {
                id: settingsDamagedClose
                objectName: "settingsDamagedClose"
                text: qsTr("ok")
                onClicked: SettingsManager.dismissDamagedFile()
            }
        }
    }

    // A data folder this user cannot read or write: the library would look empty and nothing
    // would be saved, so the window says why at once.
    Rectangle {
        id: dataFolderNotice
        objectName: "dataFolderNotice"
        property bool dismissed: false
        visible: QuilmApp.dataFolderProblem !== "" && !dismissed
        z: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.controlPanelHeight + (settingsSaveError.visible ? settingsSaveError.height : 0)
                           + (settingsDamaged.visible ? settingsDamaged.height : 0)
        height: dataFolderRow.implicitHeight + 12
        color: Qt.rgba(0.6, 0.05, 0.05, 1)
        Row {
            id: dataFolderRow
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            Label {
                objectName: "dataFolderNoticeText"
                width: parent.width - dataFolderClose.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("data_folder_unusable").arg(QuilmApp.dataFolder).arg(QuilmApp.dataFolderProblem)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
            }
            QuilmButton {
                id: dataFolderClose
                objectName: "dataFolderNoticeClose"
                text: qsTr("ok")
                onClicked: dataFolderNotice.dismissed = true
            }
        }
    }

    // Saved recordings that could not be read at start (files of another user, a damaged list):
    // they are missing from the library, and the window says so and why.
    Rectangle {
        id: libraryNotice
        objectName: "libraryNotice"
        property bool dismissed: false
        visible: RecordsRepository.isLoaded && !dismissed
                 && (RecordsRepository.indexReadError !== "" || RecordsRepository.unreadableRecordCount > 0
                     || RecordsRepository.repeatedIndexRows > 0)
        z: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.controlPanelHeight + (settingsSaveError.visible ? settingsSaveError.height : 0)
                           + (settingsDamaged.visible ? settingsDamaged.height : 0)
                           + (dataFolderNotice.visible ? dataFolderNotice.height : 0)
        height: libraryRow.implicitHeight + 12
        color: Qt.rgba(0.6, 0.05, 0.05, 1)
        Row {
            id: libraryRow
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            Label {
                objectName: "libraryNoticeText"
                width: parent.width - libraryClose.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                readonly property string indexPart: RecordsRepository.indexReadError !== ""
                                                    ? qsTr("records_index_unreadable").arg(RecordsRepository.indexReadError) : ""
                readonly property string repeatedPart: RecordsRepository.repeatedIndexRows > 0
                                                       ? qsTr("records_index_repeated", "", RecordsRepository.repeatedIndexRows) : ""
                readonly property string recordsPart: RecordsRepository.unreadableRecordCount > 0
                                                      ? qsTr("records_unreadable", "", RecordsRepository.unreadableRecordCount)
                                                            .arg(RecordsRepository.unreadableRecordError) : ""
                text: indexPart + (indexPart !== "" && repeatedPart !== "" ? " " : "") + repeatedPart
                      + ((indexPart !== "" || repeatedPart !== "") && recordsPart !== "" ? " " : "") + recordsPart
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
            }
            QuilmButton {
                id: libraryClose
                objectName: "libraryNoticeClose"
                text: qsTr("ok")
                onClicked: libraryNotice.dismissed = true
            }
        }
    }

    // The window's sheets hold the keyboard: Tab stays inside, Escape closes them.
    QuilmSheet {
        id: permissionGuidance
        objectName: "permissionGuidance"
        padding: 0
        visible: QuilmApp.showPermissionGuidance
        onClosed: QuilmApp.showPermissionGuidance = false
        contentItem: PermissionGuidanceView {
            onDismissed: QuilmApp.showPermissionGuidance = false
        }
    }

    // Escape closes it as "Not now" does.
    QuilmSheet {
        id: dictationPermissionSheet
        objectName: "dictationPermissionSheetPopup"
        padding: 0
        visible: GlobalHotkeyManager.showPermissionSheet
        // Every presentation starts again on the pitch, fading in while it grows.
        onAboutToShow: dictationSheet.present()
        onClosed: if (GlobalHotkeyManager.showPermissionSheet) dictationSheet.close()
        contentItem: DictationPermissionSheet {
            id: dictationSheet
            onDismissed: GlobalHotkeyManager.showPermissionSheet = false
        }
    }

    onClosing: function(close) {
        // Quitting waits for the model server to stop; the window closes when the process exits.
        close.accepted = false
        root.quitAsked()
    }

    Component.onCompleted: QuilmApp.runStartupTasks()
}
