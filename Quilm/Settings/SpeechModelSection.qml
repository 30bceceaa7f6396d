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
            isSelected: SettingsManager.selectedModelId === modelData.id
            // read again whenever the set of models on disk changes
            isDownloaded: ModelDownloadManager.downloadedModels.length >= 0 && ModelDownloadManager.isDownloaded(modelData.id)
            isDownloading: ModelDownloadManager.downloadingModelId === modelData.id
            downloadProgress: ModelDownloadManager.downloadProgress
            errorText: ModelDownloadManager.modelError[modelData.id] || ""
            downloadedSize: isDownloaded ? root.selection.downloadedSize(modelData.id) : 0
            onSelect: root.selection.selectModel(modelData.id)
            onDownload: root.selection.downloadModel(modelData.id)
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

    Dialog {
        id: deleteDialog
        objectName: "speechDeleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360
        modal: true
        title: qsTr("delete_model")
        // Closed any other way (Escape), it counts as "cancel".
        onClosed: if (root.selection.modelToDelete !== "") root.selection.cancelDelete()
        Label {
            objectName: "deleteMessage"
            width: deleteDialog.availableWidth
            text: root.selection.modelToDelete !== "" ? qsTr("delete_model_message").arg(root.selection.modelToDeleteName) : ""
            wrapMode: Text.WordWrap
        }
        footer: RowLayout {
            spacing: Theme.spacingS
            Item { Layout.fillWidth: true }
            Button {
                objectName: "confirmDeleteButton"
                text: qsTr("delete")
                palette.buttonText: Theme.quilmError
                onClicked: {
                    root.selection.deleteConfirmedModel()
                    deleteDialog.close()
                }
            }
            Button {
                objectName: "cancelDeleteButton"
                text: qsTr("cancel")
                onClicked: {
                    root.selection.cancelDelete()
                    deleteDialog.close()
                }
            }
            Item { implicitWidth: Theme.spacingS }
        }
    }
}
