import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Knowledge

// One line above the recordings list: the knowledge-base switch, the embedding model's download at
// the first start, how many recordings are indexed, and a button that indexes the rest, with the
// progress of that pass.
Rectangle {
    id: root

    property alias totalRecordings: model.totalRecordings
    /** The saved recordings have been read: until then their number is not known, and the line says so. */
    property bool recordsLoaded: true
    readonly property RAGStatusBarModel model: RAGStatusBarModel { id: model }

    /** Something keeps recordings from being indexed or their state from being kept. */
    readonly property bool failureShown: model.modelFailure !== "" || model.statusSaveError !== "" || model.storeOpenError !== ""

    implicitHeight: row.implicitHeight + 12
    color: SettingsManager.ragEnabled ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.08)
                                      : Qt.rgba(palette.mid.r, palette.mid.g, palette.mid.b, 0.05)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 12

        QuilmSwitch {
            objectName: "ragToggle"
            checked: SettingsManager.ragEnabled
            enabled: !model.isIndexing
            text: qsTr("rag_memory")
            font: Qt.font({ pixelSize: QuilmTypography.caption.pixelSize, weight: Font.Medium })
            // the brain, filled in the accent while the memory is on, outlined while it is off
            icon.source: Theme.iconSource(SettingsManager.ragEnabled ? "brain.fill" : "brain")
            icon.color: SettingsManager.ragEnabled ? Theme.quilmAccent : Theme.quilmSecondaryText
            onToggled: SettingsManager.ragEnabled = checked
        }

        // A damaged knowledge base was kept aside and replaced: everything is being indexed anew.
        Label {
            objectName: "ragDamagedNotice"
            Layout.fillWidth: true
            visible: model.damagedStoreCopy !== ""
            text: qsTr("rag_store_rebuilt")
            elide: Text.ElideRight
            font: QuilmTypography.caption
            color: Theme.quilmError
            ToolTip.text: model.damagedStoreCopy
            ToolTip.visible: damagedHover.hovered
            HoverHandler { id: damagedHover }
        }

        // The list of indexed recordings could not be written (a full or read-only disk).
        Label {
            objectName: "ragStatusSaveError"
            Layout.fillWidth: true
            visible: model.statusSaveError !== ""
            text: model.statusSaveErrorText
            elide: Text.ElideRight
            font: QuilmTypography.caption
            color: Theme.quilmError
            ToolTip.text: text
            ToolTip.visible: statusErrorHover.hovered
            HoverHandler { id: statusErrorHover }
        }

        // The embedding model could not be had (offline, the hub refused, a full disk): without it
        // nothing is indexed or retrieved, so the line says why. It is tried again on the next use.
        Label {
            objectName: "ragModelFailure"
            Layout.fillWidth: true
            visible: model.modelFailure !== ""
            text: model.modelFailureText
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font: QuilmTypography.caption
            color: Theme.quilmError
        }

        Item {
            Layout.fillWidth: true
            visible: model.damagedStoreCopy === "" && model.statusSaveError === "" && model.modelFailure === ""
        }

        // The first start fetches the embedding model from the model hub (about a gigabyte).
        RowLayout {
            objectName: "ragModelDownload"
            visible: model.isDownloadingModel
            spacing: 8
            Label {
                objectName: "ragModelDownloadText"
                text: model.modelDownloadPercent >= 0 ? qsTr("rag_model_downloading").arg(Format.percent(model.modelDownloadPercent))
                                                      : qsTr("rag_model_downloading_unknown")
                font: QuilmTypography.caption
                color: Theme.quilmSecondaryText
            }
            ProgressBar {
                objectName: "ragModelDownloadBar"
                Layout.preferredWidth: 100
                from: 0
                to: 100
                indeterminate: model.modelDownloadPercent < 0
                value: Math.max(0, model.modelDownloadPercent)
            }
        }

        RowLayout {
            visible: SettingsManager.ragEnabled
            spacing: 8

            ColumnLayout {
                visible: model.isIndexing && model.hasProgress
                spacing: 2
                Label {
                    objectName: "ragProgressText"
                    Layout.alignment: Qt.AlignRight
                    text: model.progressText
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
                ProgressBar {
                    objectName: "ragProgressBar"
                    Layout.preferredWidth: 100
                    from: 0
                    to: 1
                    value: model.progressValue
                }
            }

            RowLayout {
                visible: model.isIndexing && !model.hasProgress
                spacing: 4
                BusyIndicator {
                    objectName: "ragSpinner"
                    running: visible
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    scale: 0.7
                }
                Label {
                    objectName: "ragIndexingText"
                    text: qsTr("rag_indexing")
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
            }

            Label {
                objectName: "ragIndexedCount"
                visible: !model.isIndexing
                text: root.recordsLoaded ? qsTr("rag_indexed_count").arg(Format.number(model.indexedCount)).arg(Format.number(model.totalRecordings))
                                         : qsTr("recordings_loading")
                font: QuilmTypography.caption
                // Green says all is well: never beside a failure that keeps anything from being indexed.
                color: root.recordsLoaded && model.indexedCount === model.totalRecordings && !root.failureShown ? Theme.quilmSuccess
                                                                                                                 : Theme.quilmSecondaryText
            }

            ActionIconButton {
                objectName: "ragReindexButton"
                visible: root.recordsLoaded && model.indexedCount < model.totalRecordings && !model.isIndexing
                systemName: "arrow.clockwise"
                symbolSize: QuilmTypography.caption.pixelSize
                color: Theme.quilmAccent
                ToolTip.visible: hovered
                ToolTip.text: qsTr("rag_reindex_all")
                onClicked: model.reindexAll()
            }
        }
    }
}
