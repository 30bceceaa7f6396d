import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Audio
import Quilm.Permissions
import Quilm.Recording

// Not "pragma ComponentBehavior: Bound": Qt 6.4's Loader cannot build a bound component, and this
// file's popups are filled by Loaders; nor could the event picker sheet be built from other files.

// The strip at the top of the main screen: the record button, the elapsed time, save and discard
// while paused, and the ways to the calendar, knowledge-base and settings screens.
Rectangle {
    id: root

    /** The window's capture controller. */
    property EnhancedHybridCapture capture
    /** Whether the speech model is loaded; the record button waits for it. */
    property bool isModelReady: false
    /** Chunks of speech the recognition could not keep up with in this session: the transcript has gaps. */
    property int droppedSpeechChunks: 0
    /**
     * No speech model on disk (a first run): nothing will load, so the record button does not
     * wait but says so and leads to the speech models (speechModelRequested).
     */
    property bool speechModelMissing: false
    /** While the missing model downloads by itself: the fraction done (0...1); -1 when it does not. */
    property real speechModelDownloadProgress: -1
    /** Why the missing model's download failed: a string-table key ("key|value" for a key with "%1"); empty for none. */
    property string speechModelDownloadError: ""
    /** The missing model's last download was cancelled. */
    property bool speechModelDownloadStopped: false
    readonly property bool speechModelDownloading: speechModelMissing && speechModelDownloadProgress >= 0

    signal speechModelRequested()
    signal speechModelDownloadCancelled()
    /** Try again: the missing model's download, which failed or was cancelled, starts anew. */
    signal speechModelDownloadRetried()
    /**
     * The calendar's event picker: an item with an `events` list and the signals
     * `selected(var context)` and `skipped()`; by default the installed calendar's. Without one, no
     * picker is shown.
     */
    property Component eventPicker: String(panel.eventPickerView) !== "" ? Qt.createComponent(panel.eventPickerView) : null

    readonly property RecordingStateManager recordingManager: RecordingStateManager
    readonly property bool isRunning: recordingManager.state === RecordingStateManager.Recording
    readonly property bool isPaused: recordingManager.state === RecordingStateManager.Paused
    readonly property bool isSaveFailed: recordingManager.state === RecordingStateManager.Error
                                         && recordingManager.canRetrySave
    readonly property bool isSaving: recordingManager.state === RecordingStateManager.Saving
    /** A start that failed (the data folder cannot be written): its reason until dismissed. */
    readonly property bool isStartFailed: recordingManager.state === RecordingStateManager.Error
                                          && !recordingManager.canRetrySave
    /** The files stopped taking audio (a full disk): the recording was paused with what it holds. */
    readonly property bool isWriteFailed: recordingManager.writeError !== ""
                                          && (isRunning || isPaused)
    /**
     * While recording, the side whose stream is not open (or has delivered nothing for a while), so
     * nothing of it reaches the file:
     * "speaker" when system audio did not start or was lost, "microphone" when the microphone stream
     * was lost, "both" when neither is open (the server is back before its devices), "server" while
     * the audio server is gone; empty when both run. A stream counts from its opening, not from its
     * first block, so a start that succeeds shows no notice at all.
     */
    readonly property string missingSide: {
        if (!isRunning || !capture)
            return ""
        if (capture.audioServerLost)
            return "server"
        if (!capture.microphoneRunning && !capture.speakerRunning)
            return "both"
        if (!capture.microphoneRunning)
            return "microphone"
        if (!capture.speakerRunning)
            return "speaker"
        return ""
    }

    // the control background, which sets the strip apart from the window below it
    color: palette.base

    Component.onCompleted: panel.setupStateCallbacks()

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

        RecordingButton {
            objectName: "recordButton"
            state: root.speechModelMissing ? RecordingStateManager.Idle : panel.displayedState
            downloadProgress: root.speechModelDownloading ? root.speechModelDownloadProgress : -1
            onClicked: root.speechModelMissing ? root.speechModelRequested() : panel.handlePrimaryAction()
        }

        RecordingTimerView {
            objectName: "timer"
            visible: root.isRunning || root.isPaused
            formattedTime: root.recordingManager.formattedTime
            isPaused: root.isPaused
        }

        RowLayout {
            visible: root.isPaused
            spacing: Theme.spacingML
            Layout.leftMargin: Theme.spacingS
            RecordingActionButton {
                objectName: "saveButton"
                systemName: "arrow.down.doc.fill"
                color: Theme.quilmSuccess
                hoverEnabled: true
                ToolTip.text: qsTr("save_recording_tooltip")
                ToolTip.visible: hovered
                onClicked: panel.save()
            }
            RecordingActionButton {
                objectName: "discardButton"
                destructive: true
                systemName: "trash.fill"
                color: Theme.quilmError
                hoverEnabled: true
                ToolTip.text: qsTr("discard_recording_tooltip")
                ToolTip.visible: hovered
                onClicked: discardDialog.open()
            }
        }

        // A failed save keeps its recording: it can be saved again or thrown away, nothing else.
        RowLayout {
            visible: root.isSaveFailed
            spacing: Theme.spacingS
            Layout.leftMargin: Theme.spacingS
            QuilmButton {
                objectName: "retrySaveButton"
                text: qsTr("retry")
                onClicked: panel.retrySave()
            }
            QuilmButton {
                objectName: "discardFailedButton"
                text: qsTr("discard_recording")
                onClicked: discardDialog.open()
            }
        }

        // The notice, and under it why the missing speech model could not be downloaded.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 2
            Label {
                objectName: "statusNotice"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Shown whole: a reason cut off is no reason. Long ones wrap and, on the narrow strip,
                // take a smaller size rather than lose their end.
                wrapMode: Text.Wrap
                maximumLineCount: 3
                fontSizeMode: Text.Fit
                minimumPixelSize: 10
                verticalAlignment: Text.AlignVCenter
                color: root.isSaveFailed || root.isStartFailed || root.isWriteFailed || root.missingSide === "server"
                       || root.missingSide === "both" || (root.speechModelMissing && !root.speechModelDownloading)
                       ? Theme.quilmError : palette.windowText
                // The whole text also as a tooltip: the strip is narrow and the reasons are long.
                ToolTip.text: text
                ToolTip.visible: text !== "" && noticeHover.hovered
                HoverHandler { id: noticeHover }
                // Always laid out: empty, it is the stretch between the recording controls and the icons.
                text: root.speechModelDownloading
                      ? qsTr("speech_model_downloading").arg(Format.percent(Math.floor(root.speechModelDownloadProgress * 100)))
                      : root.speechModelMissing ? qsTr("speech_model_needed")
                      : root.isSaveFailed ? qsTr("save_failed_message")
                      : root.isSaving ? qsTr("saving_recording")
                      : root.isStartFailed ? qsTr("recording_start_failed").arg(root.recordingManager.errorMessage)
                      : root.isWriteFailed ? qsTr("recording_write_failed").arg(root.recordingManager.writeError)
                      : root.missingSide === "server" ? qsTr("recording_audio_server_lost")
                      : root.missingSide === "both" ? qsTr("recording_audio_devices_missing")
                      : root.missingSide === "speaker" ? qsTr("recording_speaker_missing")
                      : root.missingSide === "microphone" ? qsTr("recording_microphone_missing")
                      : root.droppedSpeechChunks > 0 ? qsTr("transcript_falling_behind")
                      : ""
            }
            Label {
                objectName: "speechModelDownloadError"
                Layout.fillWidth: true
                Layout.minimumHeight: implicitHeight
                visible: root.speechModelMissing && !root.speechModelDownloading && root.speechModelDownloadError !== ""
                readonly property var parts: root.speechModelDownloadError.split("|")
                // a key, or a key and the value for its "%1" after a bar, as the model's row shows it
                text: parts.length > 1 ? qsTr(parts[0]).arg(parts[1]) : qsTr(root.speechModelDownloadError)
                textFormat: Text.PlainText
                // Shown whole, on as many lines as it takes: the notice above gives up room (it
                // fits itself to what is left) rather than the reason lose its end.
                wrapMode: Text.Wrap
                font: QuilmTypography.caption
                color: Theme.quilmErrorText
                ToolTip.text: text
                ToolTip.visible: errorHover.hovered
                HoverHandler { id: errorHover }
            }
        }

        QuilmButton {
            objectName: "cancelSpeechModelDownloadButton"
            visible: root.speechModelDownloading
            text: qsTr("cancel_download")
            onClicked: root.speechModelDownloadCancelled()
        }

        // Quiet text buttons: beside them the reason keeps the room for its lines.
        QuilmButton {
            objectName: "retrySpeechModelDownloadButton"
            visible: root.speechModelMissing && !root.speechModelDownloading
                     && (root.speechModelDownloadError !== "" || root.speechModelDownloadStopped)
            textOnly: true
            text: qsTr("try_again")
            onClicked: root.speechModelDownloadRetried()
        }

        QuilmButton {
            objectName: "chooseSpeechModelButton"
            visible: root.speechModelMissing && !root.speechModelDownloading
            textOnly: true
            text: qsTr("choose_speech_model")
            onClicked: root.speechModelRequested()
        }

        ActionIconButton {
            objectName: "calendarButton"
            systemName: "calendar"
            color: Theme.quilmPrimaryText
            onClicked: Navigation.showScreen(AppScreen.Calendar)
        }
        ActionIconButton {
            objectName: "historyButton"
            systemName: "folder"
            color: Theme.quilmPrimaryText
            onClicked: Navigation.showScreen(AppScreen.KnowledgeBase)
        }
        ActionIconButton {
            objectName: "settingsButton"
            systemName: "gearshape"
            color: Theme.quilmPrimaryText
            onClicked: Navigation.showScreen(AppScreen.Settings)
        }
    }

    Dialog {
        id: alert
        property string messageKey
        // Another activity holding the recording slot is no permission problem: it gets its own
        // title and only a way to close it.
        readonly property bool isBlocked: messageKey === "recording_blocked_by_activity"
        objectName: isBlocked ? "blockedAlert" : "permissionAlert"
        title: isBlocked ? qsTr("recording_blocked_title") : qsTr("permission_required")
        modal: true
        // holds the keyboard while open: Tab walks its buttons, Escape closes it
        focus: true
        anchors.centerIn: Overlay.overlay
        // A fixed width with a wrapping message: the messages differ in length, and a dialog that
        // sized itself to each one would jump between them.
        width: 400
        background: SheetBackground {}
        // It opens with the button that changes nothing focused.
        onOpened: DialogFocus.focusSafeButton(alert.footer, alert.isBlocked ? "alertOkButton" : "alertCancelButton")
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr(alert.messageKey)
        }
        // A plain row rather than a DialogButtonBox, which would reorder the buttons by role.
        footer: Item {
            implicitWidth: alertButtons.implicitWidth + 2 * Theme.spacingM
            implicitHeight: alertButtons.implicitHeight + 2 * Theme.spacingS
            RowLayout {
                id: alertButtons
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacingM
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacingS
                QuilmButton {
                    objectName: "alertOkButton"
                    visible: alert.isBlocked
                    text: qsTr("ok")
                    onClicked: alert.close()
                }
                QuilmButton {
                    objectName: "alertGuideButton"
                    visible: !alert.isBlocked
                    text: qsTr("permission_guide")
                    onClicked: {
                        alert.close()
                        guidance.open()
                    }
                }
                QuilmButton {
                    objectName: "alertSettingsButton"
                    visible: !alert.isBlocked
                    text: qsTr("open_settings")
                    onClicked: {
                        alert.close()
                        panel.openScreenRecordingSettings()
                    }
                }
                QuilmButton {
                    objectName: "alertCancelButton"
                    visible: !alert.isBlocked
                    text: qsTr("cancel")
                    onClicked: alert.close()
                }
            }
        }
    }

    QuilmSheet {
        id: guidance
        objectName: "permissionGuidance"
        padding: 0
        // Built only while shown: the guidance view reads the permission service as it appears.
        contentItem: Loader {
            active: guidance.visible
            sourceComponent: PermissionGuidanceView {}
            // Connected here, where the popup's id is in scope, not from inside the view's component.
            onLoaded: (item as PermissionGuidanceView).dismissed.connect(guidance.close)
        }
    }

    ConfirmationDialog {
        id: discardDialog
        objectName: "discardDialog"
        title: qsTr("delete_recording")
        message: qsTr("delete_recording_message")
        confirmText: qsTr("delete")
        confirmObjectName: "discardConfirmButton"
        cancelObjectName: "discardCancelButton"
        onConfirmed: panel.confirmDiscard()
    }

    EventPickerSheet {
        objectName: "eventPicker"
        picker: root.eventPicker
        shown: panel.showEventSelection
        events: panel.nearbyEvents
        onSelected: (context) => panel.selectEvent(context)
        onSkipped: panel.skipEventSelection()
        onCancelled: panel.cancelEventSelection()
    }

    /**
     * Holds the event picker while the start sequence waits for a choice: select or skip in the
     * picker, or Escape to start nothing. A click outside does not close it.
     */
    component EventPickerSheet: QuilmSheet {
        id: sheet

        property Component picker: null
        property bool shown: false
        property list<var> events: []

        signal selected(var context)
        signal skipped()
        signal cancelled()

        padding: 0
        visible: shown && picker !== null
        // Closed while the start still waits for it: only Escape does that.
        onClosed: if (sheet.shown) sheet.cancelled()

        // A fresh picker each time the sheet opens, so no earlier choice lingers in it.
        contentItem: Loader {
            active: sheet.visible
            sourceComponent: sheet.picker
            // The picker goes with the loader, and its connections with it. A picker without one
            // of the two signals is taken as it is.
            onLoaded: {
                item.events = Qt.binding(() => sheet.events)
                if (item.selected)
                    item.selected.connect(sheet.selected)
                if (item.skipped)
                    item.skipped.connect(sheet.skipped)
            }
        }
    }
}
