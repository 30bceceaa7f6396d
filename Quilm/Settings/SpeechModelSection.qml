pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.AI
import Quilm.Settings

// The speech models of the settings page: one row per catalogue entry with its download state,
// selection through a model switch, downloads, and deletion after a confirmation.
ColumnLayout {
    id: root
    objectName: "speechModelSection"

    required property SpeechModelSelection selection

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Label {
            objectName: "speechModelTitle"
            text: qsTr("whisper_model")
            font.pixelSize: QuilmTypography.subheadline.pixelSize
            font.weight: Font.DemiBold
            color: Theme.quilmPrimaryText
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "qualityTitle"
            Layout.preferredWidth: 50
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("quality")
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
        }
    }

    Repeater {
        model: ModelDownloadManager.catalogue
        SpeechModelRow {
            required property var modelData
            objectName: "speechModelRow_" + modelData.id
            Layout.fillWidth: true
            info: modelData
            // read again whenever the set of models on disk changes
            isDownloaded: ModelDownloadManager.downloadedModels.length >= 0 && ModelDownloadManager.isDownloaded(modelData.id)
            // The chosen model shows as the current one only once it is on disk: on a first run
            // the default is chosen but not there yet.
            isSelected: isDownloaded && SettingsManager.selectedModelId === modelData.id
            isDownloading: ModelDownloadManager.downloadingModelId === modelData.id
            downloadProgress: ModelDownloadManager.downloadProgress
            errorText: ModelDownloadManager.modelError[modelData.id] || ""
            downloadedSize: isDownloaded ? root.selection.downloadedSize(modelData.id) : 0
            onSelect: root.selection.selectModel(modelData.id)
            onDownload: root.selection.downloadModel(modelData.id)
            onCancelDownload: ModelDownloadManager.cancelDownload()
            onDismissError: ModelDownloadManager.dismissError(modelData.id)
            onDeleteRequested: {
                root.selection.requestDelete(modelData.id)
                deleteDialog.open()
            }
        }
    }

    Label {
        objectName: "deleteRefusedText"
        Layout.fillWidth: true
        visible: root.selection.deleteRefused
        text: qsTr("delete_model_in_use")
        wrapMode: Text.WordWrap
        font: QuilmTypography.caption
        color: Theme.quilmError
    }

    Label {
        objectName: "modelSwitchNote"
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: qsTr("model_switch_note")
        wrapMode: Text.WordWrap
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
    }

    ConfirmationDialog {
        id: deleteDialog
        objectName: "speechDeleteDialog"
        title: qsTr("delete_model")
        message: root.selection.modelToDelete !== "" ? qsTr("delete_model_message").arg(root.selection.modelToDeleteName) : ""
        confirmText: qsTr("delete")
        messageObjectName: "deleteMessage"
        confirmObjectName: "confirmDeleteButton"
        cancelObjectName: "cancelDeleteButton"
        onConfirmed: root.selection.deleteConfirmedModel()
        // Closed any other way (Escape, Cancel), it counts as "cancel".
        onCancelled: if (root.selection.modelToDelete !== "") root.selection.cancelDelete()
    }
}
