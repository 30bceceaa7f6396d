import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.AI

// One speech model in the settings list: selection mark, name and badge, size and languages, an
// information popover, the download / progress / delete control and the quality dots.
Rectangle {
    id: root

    required property var info           // one entry of ModelDownloadManager.catalogue
    property bool isSelected: false
    property bool isDownloaded: false
    property bool isDownloading: false
    property real downloadProgress: 0
    property double downloadedSize: 0
    property bool showInfo: false
    property string errorText: ""        // why the last download failed: a string-table key or a message

    signal select()
    signal download()
    signal cancelDownload()
    signal deleteRequested()
    signal dismissError()

    readonly property bool englishOnly: root.info.englishOnly
    readonly property color badgeColor: englishOnly ? "orange" : Theme.quilmAccent

    function whisperBadgeKey(subtitle) {
        switch (subtitle) {
        case "Ultra-fast": return "badge_ultra_fast"
        case "Fast & light": return "badge_fast_light"
        case "Balanced": return "badge_balanced"
        case "English only": return "badge_english_only"
        case "Best quality": return "badge_best_quality"
        default: return ""
        }
    }

    /** The key of the model's description in the interface language, or "" for a model not listed. */
    function descriptionKey(id) {
        switch (id) {
        case "openai_whisper-tiny": return "speech_model_description_tiny"
        case "openai_whisper-base": return "speech_model_description_base"
        case "openai_whisper-small": return "speech_model_description_small"
        case "distil-whisper_distil-large-v3_turbo": return "speech_model_description_distil_large"
        case "openai_whisper-large-v3_turbo": return "speech_model_description_large_turbo"
        default: return ""
        }
    }

    implicitHeight: rowColumn.implicitHeight + 12
    radius: 6
    color: errorText !== "" ? Qt.rgba(1, 0.23, 0.19, 0.08)
         : isSelected ? Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.08) : "transparent"

    ColumnLayout {
        id: rowColumn
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 4

        RowLayout {
            id: line
            Layout.fillWidth: true
            spacing: 8

            AbstractButton {
                objectName: "selectButton"
                enabled: root.isDownloaded
                // a pointer target of the least size around the 16 px mark
                implicitWidth: Theme.pointerTarget
                implicitHeight: Theme.pointerTarget
                onClicked: root.select()
                contentItem: Item {
                    IconImage {
                        objectName: "selectedMark"
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        visible: root.isSelected
                        source: Theme.iconSource("checkmark.circle.fill")
                        color: Theme.quilmSuccess
                    }
                    IconImage {
                        objectName: "unselectedMark"
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        visible: !root.isSelected
                        source: Theme.iconSource("circle")
                        color: Theme.quilmSecondaryText
                        opacity: root.isDownloaded ? 1 : 0.3
                    }
                }
            }

            ColumnLayout {
                spacing: 2
                RowLayout {
                    spacing: 6
                    Text {
                        objectName: "nameText"
                        text: root.info.displayName
                        font: QuilmTypography.subheadline
                        color: root.isDownloaded ? Theme.quilmPrimaryText : Theme.quilmSecondaryText
                    }
                    Label {
                        objectName: "badge"
                        readonly property string key: root.whisperBadgeKey(root.info.subtitle)
                        text: key !== "" ? qsTr(key) : root.info.subtitle
                        font: QuilmTypography.caption
                        color: root.badgeColor
                        leftPadding: 5
                        rightPadding: 5
                        topPadding: 1
                        bottomPadding: 1
                        background: Rectangle {
                            radius: 3
                            color: Qt.rgba(root.badgeColor.r, root.badgeColor.g, root.badgeColor.b, 0.1)
                        }
                    }
                }
                RowLayout {
                    spacing: 4
                    Text {
                        objectName: "sizeText"
                        // the size on disk once downloaded, else the download's before it is fetched
                        text: root.isDownloaded ? Format.size(root.downloadedSize) : Format.approximateSize(root.info.sizeBytes)
                        font: QuilmTypography.caption
                        color: Theme.quilmSecondaryText
                    }
                    Text {
                        text: "·"
                        font: QuilmTypography.caption
                        color: Theme.quilmSecondaryText
                    }
                    Text {
                        objectName: "languageText"
                        text: qsTr(root.englishOnly ? "badge_english_only" : "badge_99_languages")
                        font: QuilmTypography.caption
                        color: root.englishOnly ? "orange" : Theme.quilmSecondaryText
                    }
                }
            }

            Item { Layout.fillWidth: true }

            AbstractButton {
                id: infoButton
                objectName: "infoButton"
                // a 24 px target around the 12 px symbol
                implicitWidth: 24
                implicitHeight: 24
                onClicked: root.showInfo = !root.showInfo
                contentItem: Item {
                    IconImage {
                        objectName: "infoSymbol"
                        anchors.centerIn: parent
                        source: Qt.resolvedUrl("icons/info.circle.svg")
                        sourceSize.width: 12
                        sourceSize.height: 12
                        color: Theme.quilmSecondaryText
                    }
                }
                Popup {
                    objectName: "infoPopover"
                    // holds the keyboard while open, so Escape closes it
                    focus: true
                    visible: root.showInfo
                    x: -width - 4
                    y: (infoButton.height - height) / 2
                    width: 260
                    padding: 12
                    background: SheetBackground {}
                    onClosed: root.showInfo = false
                    contentItem: ColumnLayout {
                        spacing: 8
                        RowLayout {
                            Text {
                                text: root.info.displayName
                                font: QuilmTypography.headline
                                color: Theme.quilmPrimaryText
                            }
                            Label {
                                objectName: "englishOnlyLabel"
                                visible: root.englishOnly
                                text: qsTr("badge_english_only")
                                font: QuilmTypography.caption
                                color: Theme.quilmBackground
                                leftPadding: 6
                                rightPadding: 6
                                topPadding: 2
                                bottomPadding: 2
                                background: Rectangle { radius: 4; color: "orange" }
                            }
                        }
                        Text {
                            objectName: "descriptionText"
                            Layout.fillWidth: true
                            readonly property string key: root.descriptionKey(root.info.id)
                            text: key !== "" ? qsTr(key) : root.info.description
                            wrapMode: Text.WordWrap
                            font: QuilmTypography.caption
                            color: Theme.quilmSecondaryText
                        }
                    }
                }
            }

            // download / progress / delete
            Item {
                implicitWidth: Math.max(actionRow.implicitWidth, 20)
                implicitHeight: 16
                Row {
                    id: actionRow
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    spacing: 4
                    visible: root.isDownloading
                    // the small spinner, drawn at six tenths of its size
                    BusyIndicator {
                        objectName: "downloadSpinner"
                        width: 16
                        height: 16
                        scale: 0.6
                        running: root.isDownloading
                    }
                    Text {
                        objectName: "progressText"
                        // never narrower than its text ("100 %" in Russian is wider than 30)
                        width: Math.max(30, implicitWidth)
                        text: Format.percent(Math.floor(root.downloadProgress * 100))
                        font: QuilmTypography.caption
                        color: Theme.quilmSecondaryText
                    }
                    ActionIconButton {
                        objectName: "cancelButton"
                        anchors.verticalCenter: parent.verticalCenter
                        systemName: "xmark.circle.fill"
                        symbolSize: 14
                        color: Theme.quilmSecondaryText
                        Accessible.name: qsTr("cancel_download")
                        ToolTip.text: qsTr("cancel_download")
                        ToolTip.visible: hovered
                        onClicked: root.cancelDownload()
                    }
                }
                ActionIconButton {
                    objectName: "deleteButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !root.isDownloading && root.isDownloaded
                    destructive: true
                    enabled: !root.isSelected
                    opacity: root.isSelected ? 0.3 : 1.0
                    systemName: "trash"
                    symbolSize: 11
                    color: Theme.quilmError
                    onClicked: root.deleteRequested()
                }
                ActionIconButton {
                    objectName: "downloadButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !root.isDownloading && !root.isDownloaded
                    systemName: "arrow.down.circle"
                    symbolSize: 14
                    color: Theme.quilmAccent
                    onClicked: root.download()
                }
            }

            QualityDots {
                objectName: "qualityDots"
                level: root.info.qualityLevel
            }
        }
        RowLayout {
            visible: root.errorText !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Text {
                objectName: "errorText"
                Layout.fillWidth: true
                // a key, or a key and the value for its "%1" after a bar ("download_error_server|503")
                text: root.errorText.indexOf("|") > 0 ? qsTr(root.errorText.split("|")[0]).arg(root.errorText.split("|")[1])
                      : qsTr(root.errorText)
                textFormat: Text.PlainText
                color: Theme.quilmErrorText
                font: QuilmTypography.caption
                maximumLineCount: 2
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
            }
            ActionIconButton {
                objectName: "dismissErrorButton"
                systemName: "xmark.circle.fill"
                symbolSize: 10
                color: Theme.quilmSecondaryText
                onClicked: root.dismissError()
            }
        }
    }
}
