import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.AI

// The speech models, one row per catalogue entry, built from the speech-model folders' published
// state; deleting asks first.
ColumnLayout {
    id: root

    property string modelToDelete: ""

    spacing: 6

    Component.onCompleted: ModelDownloadManager.refreshDownloadedModels()

    Text {
        text: qsTr("whisper_model")
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.quilmPrimaryText
    }

    Repeater {
        model: ModelDownloadManager.catalogue
        SpeechModelRow {
            required property var modelData
            objectName: "speechModelRow_" + modelData.id
            Layout.fillWidth: true
            info: modelData
            isSelected: SettingsManager.selectedModelId === modelData.id
            isDownloaded: ModelDownloadManager.downloadedModels.indexOf(modelData.id) >= 0
            isDownloading: ModelDownloadManager.downloadingModelId === modelData.id
            downloadProgress: ModelDownloadManager.downloadProgress
            errorText: ModelDownloadManager.modelError[modelData.id] || ""
            // re-measured whenever the set of present models changes
            downloadedSize: ModelDownloadManager.downloadedModels.length >= 0 && isDownloaded
                            ? ModelDownloadManager.getModelSize(modelData.id) : 0
            onSelect: SettingsManager.selectedModelId = modelData.id
            onDownload: ModelDownloadManager.startDownload(modelData.id)
            onDismissError: ModelDownloadManager.dismissError(modelData.id)
            onDeleteRequested: {
                root.modelToDelete = modelData.id
                deleteDialog.modelName = modelData.displayName
                deleteDialog.open()
            }
        }
    }

    ConfirmationDialog {
        id: deleteDialog
        objectName: "speechDeleteDialog"
        property string modelName: ""
        title: qsTr("delete_model")
        message: qsTr("delete_model_message").arg(deleteDialog.modelName !== "" ? deleteDialog.modelName : "model")
        confirmText: qsTr("delete")
        confirmObjectName: "confirmDeleteButton"
        cancelObjectName: "cancelDeleteButton"
        onConfirmed: {
            ModelDownloadManager.deleteSpeechModel(root.modelToDelete)
            root.modelToDelete = ""
        }
        onCancelled: root.modelToDelete = ""
    }
}
