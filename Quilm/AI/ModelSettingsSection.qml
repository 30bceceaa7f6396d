import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.AI

// The language-model files of the local server: every catalogue entry with its installed,
// downloading, failed or chosen state, and download, cancel, delete and selection.
ColumnLayout {
    id: root

    property var modelToDelete: null
    readonly property var manager: LocalModelManager

    function localizedBadge(subtitle) {
        switch (subtitle) {
        case "Recommended": return qsTr("badge_recommended")
        case "Fast": return qsTr("badge_fast")
        case "Minimal": return qsTr("badge_minimal")
        case "140+ languages": return qsTr("badge_140_languages")
        case "Compact": return qsTr("badge_compact")
        case "Best reasoning": return qsTr("badge_best_reasoning")
        default: return subtitle
        }
    }

    spacing: 6

    Component.onCompleted: LocalModelManager.refreshInstalledModels()

    RowLayout {
        Layout.fillWidth: true
        Text {
            objectName: "sectionTitle"
            text: qsTr("ai_model")
            font.pixelSize: QuilmTypography.subheadline.pixelSize
            font.weight: Font.DemiBold
            color: Theme.quilmPrimaryText
        }
        Item { Layout.fillWidth: true }
        ActionIconButton {
            objectName: "refreshButton"
            onClicked: LocalModelManager.refreshInstalledModels()
            systemName: "arrow.clockwise"
            symbolSize: QuilmTypography.caption.pixelSize
            color: Theme.quilmSecondaryText
        }
    }

    Repeater {
        model: LocalModelManager.catalogue
        Rectangle {
            id: row
            required property var modelData
            objectName: "llmRow_" + modelData.filename
            readonly property bool installed: LocalModelManager.installedModels.indexOf(modelData.filename) >= 0
            readonly property bool downloading: LocalModelManager.downloadingModel === modelData.displayName
            readonly property string errorText: LocalModelManager.modelError[modelData.displayName] || ""
            readonly property bool selected: LocalModelManager.effectiveSelectedModel === modelData.filename
            Layout.fillWidth: true
            implicitHeight: rowColumn.implicitHeight + 12
            radius: 6
            color: errorText !== "" ? Qt.rgba(1, 0.23, 0.19, 0.08)
                 : selected ? Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.08) : "transparent"

            // a tap outside the buttons chooses an installed model
            MouseArea {
                objectName: "rowTapArea"
                anchors.fill: parent
                onClicked: LocalModelManager.selectModel(row.modelData.id)
            }

            ColumnLayout {
                id: rowColumn
                anchors.fill: parent
                anchors.margins: 6
                spacing: 4
                RowLayout {
                    spacing: 8
                    Item {
                        objectName: "statusMark"
                        readonly property string state: row.errorText !== "" ? "error" : row.selected ? "selected"
                                                        : row.installed ? "installed" : "none"
                        implicitWidth: 14
                        implicitHeight: 14
                        IconImage {
                            objectName: "errorMark"
                            anchors.fill: parent
                            visible: parent.state === "error"
                            source: Theme.iconSource("exclamationmark.circle.fill")
                            color: Theme.quilmError
                        }
                        IconImage {
                            anchors.fill: parent
                            visible: parent.state === "selected"
                            source: Theme.iconSource("checkmark.circle.fill")
                            color: Theme.quilmSuccess
                        }
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 1
                            visible: parent.state === "installed"
                            radius: width / 2
                            color: "transparent"
                            border.width: 1.5
                            border.color: Theme.quilmSecondaryText
                            opacity: 0.5
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        RowLayout {
                            spacing: 6
                            Text {
                                objectName: "nameText"
                                text: row.modelData.displayName
                                font: QuilmTypography.subheadline
                                color: Theme.quilmPrimaryText
                            }
                            Label {
                                objectName: "badge"
                                text: root.localizedBadge(row.modelData.subtitle)
                                font: QuilmTypography.caption
                                color: Theme.quilmAccent
                                leftPadding: 5
                                rightPadding: 5
                                topPadding: 1
                                bottomPadding: 1
                                background: Rectangle {
                                    radius: 3
                                    color: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.1)
                                }
                            }
                        }
                        Text {
                            objectName: "sizeText"
                            text: Format.approximateSize(row.modelData.sizeBytes) + " · "
                                  + qsTr("ram_required").arg(Format.gigabyteRange(row.modelData.ramMinGB, row.modelData.ramMaxGB))
                            font: QuilmTypography.caption
                            color: Theme.quilmSecondaryText
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Row {
                        spacing: 4
                        visible: row.downloading
                        // the small spinner, drawn at six tenths of its size
                        BusyIndicator { objectName: "downloadSpinner"; width: 16; height: 16; scale: 0.6; running: row.downloading }
                        Text {
                            objectName: "progressText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: Format.percent(LocalModelManager.downloadProgress * 100, 1)
                            font: QuilmTypography.caption
                            color: Theme.quilmSecondaryText
                        }
                        ActionIconButton {
                            objectName: "cancelButton"
                            anchors.verticalCenter: parent.verticalCenter
                            ToolTip.text: qsTr("cancel_download")
                            ToolTip.visible: hovered
                            onClicked: cancelDialog.open()
                            systemName: "xmark.circle.fill"
                            symbolSize: 12
                            color: Theme.quilmSecondaryText
                        }
                    }
                    ActionIconButton {
                        objectName: "deleteButton"
                        visible: !row.downloading && row.installed
                        destructive: true
                        onClicked: {
                            root.modelToDelete = row.modelData
                            deleteDialog.open()
                        }
                        systemName: "trash"
                        symbolSize: 11
                        // the destructive colour of the dark surfaces: 3:1 on the selected row's tint too
                        color: Theme.quilmError
                    }
                    ActionIconButton {
                        objectName: "downloadButton"
                        visible: !row.downloading && !row.installed
                        onClicked: LocalModelManager.startDownload(row.modelData.id)
                        systemName: "arrow.down.circle"
                        symbolSize: 14
                        color: Theme.quilmAccent
                    }
                    QualityDots {
                        objectName: "qualityDots"
                        level: row.modelData.qualityLevel
                    }
                }
                RowLayout {
                    visible: row.errorText !== ""
                    Layout.leftMargin: 22
                    Text {
                        objectName: "errorText"
                        Layout.fillWidth: true
                        // a key, or a key and the value for its "%1" after a bar ("download_error_server|503")
                        text: row.errorText.indexOf("|") > 0 ? qsTr(row.errorText.split("|")[0]).arg(row.errorText.split("|")[1])
                              : qsTr(row.errorText)
                        textFormat: Text.PlainText
                        color: Theme.quilmErrorText
                        font: QuilmTypography.caption
                        maximumLineCount: 2
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                    }
                    ActionIconButton {
                        objectName: "dismissErrorButton"
                        onClicked: LocalModelManager.dismissError(row.modelData.displayName)
                        systemName: "xmark.circle.fill"
                        symbolSize: 10
                        color: Theme.quilmSecondaryText
                    }
                }
            }
        }
    }

    // Files in the models folder that no catalogue entry names (put there by hand): installed all
    // the same, and the server loads one of them when no catalogue file is installed.
    Repeater {
        model: LocalModelManager.otherInstalledModels
        RowLayout {
            id: otherRow
            required property string modelData
            readonly property bool selected: LocalModelManager.effectiveSelectedModel === modelData
            objectName: "otherLlmRow_" + modelData
            Layout.fillWidth: true
            Layout.leftMargin: 6
            Layout.rightMargin: 6
            spacing: 8
            Item {
                objectName: "statusMark"
                readonly property string state: otherRow.selected ? "selected" : "installed"
                implicitWidth: 14
                implicitHeight: 14
                IconImage {
                    objectName: "selectedMark"
                    anchors.fill: parent
                    visible: otherRow.selected
                    source: Theme.iconSource("checkmark.circle.fill")
                    color: Theme.quilmSuccess
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    visible: !otherRow.selected
                    radius: width / 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.quilmSecondaryText
                    opacity: 0.5
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "nameText"
                    Layout.fillWidth: true
                    text: otherRow.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: QuilmTypography.subheadline
                    color: Theme.quilmPrimaryText
                }
                Text {
                    objectName: "installedText"
                    text: qsTr("llm_installed_outside_catalogue")
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
            }
        }
    }

    Text {
        objectName: "folderFooter"
        text: LocalModelManager.modelsDirectory + "/"
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
    }

    ConfirmationDialog {
        id: cancelDialog
        objectName: "cancelDownloadDialog"
        title: qsTr("cancel_download")
        message: qsTr("cancel_download_message")
        confirmText: qsTr("cancel_download_confirm")
        cancelText: qsTr("continue_download")
        confirmObjectName: "confirmCancelButton"
        cancelObjectName: "continueButton"
        onConfirmed: LocalModelManager.cancelDownload()
    }

    ConfirmationDialog {
        id: deleteDialog
        objectName: "deleteModelDialog"
        title: qsTr("delete_model")
        message: qsTr("delete_model_message").arg(root.modelToDelete ? root.modelToDelete.displayName : "model")
        confirmText: qsTr("delete")
        confirmObjectName: "confirmDeleteButton"
        cancelObjectName: "cancelDeleteButton"
        onConfirmed: {
            if (root.modelToDelete)
                LocalModelManager.deleteCatalogueModel(root.modelToDelete.id)
            root.modelToDelete = null
        }
        onCancelled: root.modelToDelete = null
    }
}
