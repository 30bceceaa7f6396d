pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.App
import Quilm.Permissions
import Quilm.Dictation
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

    menuBar: MenuBar {
        objectName: "menuBar"
        background: Rectangle {
            implicitHeight: 28
            color: Theme.quilmSecondaryBackground
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.quilmSeparator }
        }
        Menu {
            title: qsTr("menu_help")
            Action {
                objectName: "permissionSetupAction"
                text: "Permission Setup..."
                shortcut: "Ctrl+,"
                onTriggered: QuilmApp.openPermissionSetup()
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.Quit]
        onActivated: QuilmApp.requestQuit()
    }

    ContentView {
        id: contentView
        objectName: "contentView"
        width: 800
        height: 600
    }

    Popup {
        id: permissionGuidance
        objectName: "permissionGuidance"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: QuilmApp.showPermissionGuidance
        onClosed: QuilmApp.showPermissionGuidance = false
        contentItem: PermissionGuidanceView {
            onDismissed: QuilmApp.showPermissionGuidance = false
        }
    }

    Popup {
        id: dictationPermissionSheet
        objectName: "dictationPermissionSheetPopup"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        background: null
        visible: GlobalHotkeyManager.showPermissionSheet
        // Every presentation starts again on the pitch.
        onAboutToShow: dictationSheet.showInstructions = false
        onClosed: GlobalHotkeyManager.showPermissionSheet = false
        contentItem: DictationPermissionSheet {
            id: dictationSheet
            onDismissed: GlobalHotkeyManager.showPermissionSheet = false
        }
    }

    onClosing: function(close) {
        // Quitting waits for the model server to stop; the window closes when the process exits.
        close.accepted = false
        QuilmApp.requestQuit()
    }

    Component.onCompleted: QuilmApp.runStartupTasks()
}
