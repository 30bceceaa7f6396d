pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.AI
import Quilm.App
import Quilm.Core
import Quilm.Audio
import Quilm.DesignSystem
import Quilm.Recording
import Quilm.Transcription

// Control panel, live transcript and suggestions, always 600 points together. Turning live
// suggestions on or off moves the boundary between transcript and suggestions.
Item {
    id: root
    objectName: "mainScreen"

    required property StreamingTranscriptionManager transcriptionManager
    required property EnhancedHybridCapture capture

    readonly property bool suggestionsEnabled: SettingsManager.isSuggestionsEnabled

    // The panels draw with the dark palette's tokens (white text): they stand on the dark
    // background view, never on the window's light default.
    QuilmBackground {
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            ControlPanelView {
                objectName: "controlPanel"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.controlPanelHeight
                capture: root.capture
                isModelReady: root.transcriptionManager.isModelReady
                droppedSpeechChunks: root.transcriptionManager.droppedChunkCount
                // read again whenever the set of models on disk changes
                speechModelMissing: ModelDownloadManager.downloadedModels.length >= 0
                                    && !ModelDownloadManager.isDownloaded(SettingsManager.selectedModelId)
                // the chosen model downloading by itself, or why its download failed
                speechModelDownloadProgress: ModelDownloadManager.downloadingModelId !== ""
                                             && ModelDownloadManager.downloadingModelId === SettingsManager.selectedModelId
                                             ? ModelDownloadManager.downloadProgress : -1
                speechModelDownloadError: ModelDownloadManager.modelError[SettingsManager.selectedModelId] || ""
                speechModelDownloadStopped: ModelDownloadManager.cancelledDownloads[SettingsManager.selectedModelId] === true
                onSpeechModelRequested: Navigation.openSettings("speechModel")
                onSpeechModelDownloadCancelled: ModelDownloadManager.cancelDownload()
                onSpeechModelDownloadRetried: ModelDownloadManager.startDownload(SettingsManager.selectedModelId)
            }

            // The transcript, with the notices laid over its top, just under the control panel:
            // declared here, between the control panel and the transcript, Tab reaches them in
            // the order they are seen.
            Item {
                Layout.fillWidth: true
                // What the control panel and the suggestions leave.
                Layout.fillHeight: true

                // A recording a crash cut short was brought back at this start: said once, with
                // the way to it (its transcript is filled by transcribing it again there).
                Rectangle {
                    id: recoveredNotice
                    objectName: "recoveredNotice"
                    readonly property var recovered: RecordsRepository.recoveredRecordIds
                    visible: recovered.length > 0
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 12
                    y: 8
                    implicitHeight: noticeRow.implicitHeight + 16
                    radius: 8
                    color: Theme.quilmRaised
                    RowLayout {
                        id: noticeRow
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 8
                        Label {
                            objectName: "recoveredNoticeText"
                            Layout.fillWidth: true
                            // Kept after a save that failed (a full disk at quit), not cut short by a crash.
                            readonly property bool afterFailedSave: RecordsRepository.recoveredAfterFailedSaveCount === recoveredNotice.recovered.length
                            text: recoveredNotice.recovered.length > 1
                                  ? qsTr(afterFailedSave ? "failed_save_recordings_notice" : "recovered_recordings_notice").arg(Format.number(recoveredNotice.recovered.length))
                                  : qsTr(afterFailedSave ? "failed_save_recording_notice" : "recovered_recording_notice")
                            wrapMode: Text.WordWrap
                            font: QuilmTypography.body
                            color: Theme.quilmPrimaryText
                        }
                        QuilmButton {
                            objectName: "openRecoveredButton"
                            isPrimary: true
                            text: qsTr("open_recovered_recording")
                            onClicked: {
                                const id = recoveredNotice.recovered[0]
                                RecordsRepository.dismissRecovered()
                                Navigation.openRecord(id)
                            }
                        }
                        QuilmButton {
                            objectName: "dismissRecoveredButton"
                            text: qsTr("dismiss")
                            onClicked: RecordsRepository.dismissRecovered()
                        }
                    }
                }

                // A meeting just saved: what it is called, where it went, and the way to it.
                Rectangle {
                    id: savedNotice
                    objectName: "savedNotice"
                    property string dismissedId: ""
                    readonly property string recordId: RecordingStateManager.lastSavedRecordId
                    visible: recordId !== "" && recordId !== dismissedId
                             && (RecordingStateManager.state === RecordingStateManager.Idle
                                 || RecordingStateManager.state === RecordingStateManager.Saved)
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 12
                    y: recoveredNotice.visible ? recoveredNotice.y + recoveredNotice.height + 8 : 8
                    implicitHeight: savedRow.implicitHeight + 16
                    radius: 8
                    color: Theme.quilmRaised
                    RowLayout {
                        id: savedRow
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 8
                        Label {
                            objectName: "savedNoticeText"
                            Layout.fillWidth: true
                            text: qsTr("recording_saved_notice").arg(RecordingStateManager.lastSavedTitle)
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font: QuilmTypography.body
                            color: Theme.quilmPrimaryText
                        }
                        QuilmButton {
                            objectName: "openSavedButton"
                            isPrimary: true
                            text: qsTr("open_recovered_recording")
                            onClicked: {
                                savedNotice.dismissedId = savedNotice.recordId
                                Navigation.openRecord(savedNotice.recordId)
                            }
                        }
                        QuilmButton {
                            objectName: "dismissSavedButton"
                            text: qsTr("dismiss")
                            onClicked: savedNotice.dismissedId = savedNotice.recordId
                        }
                    }
                }

                TranscriptionView {
                    objectName: "transcriptPanel"
                    anchors.fill: parent
                    // under the notices, which are declared first for the Tab order
                    z: -1
                    transcriptions: root.transcriptionManager.transcriptionModel
                }
            }

            SuggestionsView {
                id: suggestionsPanel
                objectName: "suggestionsPanel"
                Layout.fillWidth: true
                // Switched off, the panel is its header bar alone, 30 px.
                Layout.preferredHeight: root.suggestionsEnabled ? Theme.suggestionsHeight : Theme.suggestionsCollapsedHeight
                suggestions: SuggestionGenerator.suggestions
                isGenerating: SuggestionGenerator.isGenerating
                isRecording: RecordingStateManager.isActive
                roundProblem: SuggestionGenerator.roundProblem
                retrievalNotice: SuggestionGenerator.retrievalNotice
                onRefreshRequested: SuggestionGenerator.forceRefresh()
                onShowSettingsRequested: Navigation.openSettings("aiModel")
                Behavior on Layout.preferredHeight { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
