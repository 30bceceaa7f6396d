import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.DesignSystem

QuilmWindow {
    width: 640
    height: 560
    visible: true

    QuilmBackground {
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            spacing: Theme.spacingM

            ScreenHeader {
                Layout.fillWidth: true
                title: "Settings"
            }
            ScreenHeader {
                Layout.fillWidth: true
                title: "Recording"
                customBackTitle: "Recordings"
                QuilmButton { text: "Export"; isPrimary: true; topPadding: 2; bottomPadding: 2 }
            }

            ColumnLayout {
                Layout.leftMargin: Theme.spacingL
                Layout.rightMargin: Theme.spacingL
                spacing: Theme.spacingSM

                Text { text: "Title 1"; font: QuilmTypography.title1; color: Theme.quilmPrimaryText }
                RowLayout {
                    spacing: Theme.spacingM
                    Text { text: "Headline"; font: QuilmTypography.headline; color: Theme.quilmPrimaryText }
                    Text { text: "Body"; font: QuilmTypography.body; color: Theme.quilmPrimaryText }
                    Text { text: "Subheadline"; font: QuilmTypography.subheadline; color: Theme.quilmSecondaryText }
                    Text { text: "Footnote"; font: QuilmTypography.footnote; color: Theme.quilmSecondaryText }
                    Text { text: "Caption"; font: QuilmTypography.caption; color: Theme.quilmTertiaryText }
                }

                Row {
                    spacing: Theme.spacingXS
                    Repeater {
                        model: [Theme.quilmBackground, Theme.quilmSecondaryBackground, Theme.quilmCard,
                            Theme.quilmAccent, Theme.quilmSuccess, Theme.quilmWarning, Theme.quilmError,
                            Theme.quilmPrimaryText, Theme.quilmSecondaryText, Theme.quilmTertiaryText,
                            Theme.quilmMicrophoneActive, Theme.quilmSpeakerActive]
                        Rectangle {
                            required property color modelData
                            width: 36; height: 24; radius: 4
                            color: modelData
                            border.color: Theme.quilmTertiaryText
                        }
                    }
                }

                QuilmCard {
                    Layout.fillWidth: true
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: Theme.spacingS
                        Text { text: "Weekly sync"; font: QuilmTypography.headline; color: Theme.quilmPrimaryText }
                        HighlightedText {
                            Layout.fillWidth: true
                            text: "İstanbul & İzmir: budget <draft> review, BUDGET approved."
                            highlight: "Budget"
                        }
                        HighlightedText {
                            Layout.fillWidth: true
                            text: "İİİ İzmir office notes"
                            highlight: "İZMIR"
                            font: QuilmTypography.caption
                            foregroundColor: Theme.quilmSecondaryText
                        }
                        HighlightedText {
                            objectName: "oneLine"
                            Layout.preferredWidth: 260
                            maximumLineCount: 1
                            text: "A long title about the quarterly budget that cannot fit on one line of this card"
                            highlight: "budget"
                        }
                    }
                }

                RowLayout {
                    spacing: Theme.spacingS
                    QuilmButton { text: "Save"; isPrimary: true }
                    QuilmButton { text: "Cancel" }
                    QuilmButton { text: "Disabled"; isPrimary: true; enabled: false }
                    Item { Layout.preferredWidth: Theme.spacingL }
                    ActionIconButton { systemName: "calendar"; color: Theme.quilmPrimaryText }
                    ActionIconButton { systemName: "folder"; color: Theme.quilmPrimaryText }
                    ActionIconButton { systemName: "gearshape"; color: Theme.quilmPrimaryText }
                    ActionIconButton { systemName: "mic.fill"; color: Theme.quilmMicrophoneActive }
                    ActionIconButton { systemName: "speaker.wave.2"; color: Theme.quilmSpeakerActive }
                    ActionIconButton { systemName: "trash"; color: Theme.quilmError }
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.spacingXS
                    Repeater {
                        model: ["chevron.left", "chevron.right", "chevron.up", "chevron.down", "xmark",
                            "checkmark", "plus", "doc.on.doc", "magnifyingglass", "waveform", "arrow.clockwise",
                            "checkmark.circle.fill", "xmark.circle.fill", "exclamationmark.triangle.fill"]
                        ActionIconButton {
                            required property string modelData
                            systemName: modelData
                            color: Theme.quilmSecondaryText
                        }
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    // Watched by the test: reaches Ready only when the SVG image plugin is present.
    Image {
        objectName: "galleryIcon"
        visible: false
        source: Theme.iconSource("gearshape")
    }
}
