import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Audio
import Quilm.Recording

// The strip at the top of the main screen: the record button, the elapsed time, save and discard
// while paused, and the ways to the calendar, knowledge-base and settings screens.
Rectangle {
    id: root

    /** The window's capture controller. */
    property EnhancedHybridCapture capture
    /** Whether the speech model is loaded; the record button waits for it. */
    property bool isModelReady: false

    signal showHistory()
    signal showCalendar()
    signal showSettings()

    readonly property var recordingManager: RecordingStateManager
    readonly property bool isRunning: recordingManager.state === RecordingStateManager.Recording
    readonly property bool isPaused: recordingManager.state === RecordingStateManager.Paused

    color: palette.window

    RecordingControlPanel {
        id: panel
        capture: root.capture
        isModelReady: root.isModelReady
        onAlertRequested: (messageKey) => {
            alert.messageKey = messageKey
            alert.open()
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        spacing: Theme.spacingM

        Button {
            id: recordButton
            objectName: "recordButton"
            readonly property int shown: panel.displayedState
            enabled: shown !== RecordingStateManager.Loading && shown !== RecordingStateManager.Saving
                     && shown !== RecordingStateManager.Saved
            implicitWidth: 44
            implicitHeight: 44
            onClicked: panel.handlePrimaryAction()
            contentItem: Item {
                BusyIndicator {
                    id: busy
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    running: recordButton.shown === RecordingStateManager.Loading
                             || recordButton.shown === RecordingStateManager.Saving
                    visible: running
                }
                Rectangle {
                    anchors.centerIn: parent
                    visible: !busy.running
                    width: recordButton.shown === RecordingStateManager.Recording ? 14 : 18
                    height: width
                    radius: recordButton.shown === RecordingStateManager.Recording ? 3 : width / 2
                    color: recordButton.shown === RecordingStateManager.Saved ? Theme.quilmSuccess
                         : recordButton.shown === RecordingStateManager.Error ? Theme.quilmWarning
                         : recordButton.shown === RecordingStateManager.Paused ? Theme.quilmWarning
                         : Theme.quilmError
                }
            }
        }

        RowLayout {
            objectName: "timer"
            visible: root.isRunning || root.isPaused
            spacing: Theme.spacingS
            Rectangle {
                width: 8
                height: 8
                radius: 4
                color: root.isPaused ? "orange" : Theme.quilmError
            }
            Label {
                text: root.recordingManager.formattedTime
                font.family: "monospace"
                font.pixelSize: 16
            }
        }

        RowLayout {
            visible: root.isPaused
            spacing: Theme.spacingML
            Layout.leftMargin: Theme.spacingS
            ActionIconButton {
                objectName: "saveButton"
                systemName: "checkmark"
                color: Theme.quilmSuccess
                ToolTip.text: "Save recording"
                ToolTip.visible: hovered
                onClicked: panel.save()
            }
            ActionIconButton {
                objectName: "discardButton"
                systemName: "trash"
                color: Theme.quilmError
                ToolTip.text: "Discard recording"
                ToolTip.visible: hovered
                onClicked: discardDialog.open()
            }
        }

        Item { Layout.fillWidth: true }

        ActionIconButton {
            objectName: "calendarButton"
            systemName: "calendar"
            color: Theme.quilmAccent
            onClicked: root.showCalendar()
        }
        ActionIconButton {
            objectName: "historyButton"
            systemName: "folder"
            color: Theme.quilmAccent
            onClicked: root.showHistory()
        }
        ActionIconButton {
            objectName: "settingsButton"
            systemName: "gearshape"
            color: Theme.quilmAccent
            onClicked: root.showSettings()
        }
    }

    Dialog {
        id: alert
        property string messageKey
        objectName: "permissionAlert"
        title: qsTr("permission_required")
        modal: true
        anchors.centerIn: Overlay.overlay
        standardButtons: Dialog.Cancel
        Label { text: qsTr(alert.messageKey) }
    }

    Dialog {
        id: discardDialog
        objectName: "discardDialog"
        title: qsTr("delete_recording")
        modal: true
        anchors.centerIn: Overlay.overlay
        Label { text: qsTr("delete_recording_message") }
        footer: DialogButtonBox {
            Button {
                text: qsTr("delete")
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    discardDialog.close()
                    panel.confirmDiscard()
                }
            }
            Button {
                text: qsTr("cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: discardDialog.close()
            }
        }
    }
}
