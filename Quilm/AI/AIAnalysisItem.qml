pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.AI

// One analysis of a recording: a header with the type and the actions of its state, then an
// animated waiting line, the analysis as formatted text, or the reason it failed.
Rectangle {
    id: root

    required property string itemId
    /** Raw values: "summary", ... and "loading", "success" or "error". */
    required property string itemType
    required property string itemStatus
    /** The analysis in Markdown. */
    required property string itemContent
    required property string itemError

    property int phraseIndex: 0
    property int dotCount: 0

    signal copyRequested()
    signal retryRequested()
    signal deleteRequested()

    /**
     * Gives the keyboard to the first action the card shows that changes nothing unasked (copy or
     * retry), for @p reason; while it waits and has only its remove button, to the card itself (Tab
     * goes on to its actions). Never to the remove button: a second Return would delete it unasked.
     */
    function takeKeyboard(reason) {
        for (const action of [copyButton, retryButton]) {
            if (action.visible) {
                action.forceActiveFocus(reason)
                return
            }
        }
        root.visualFocus = reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason
        root.forceActiveFocus(reason)
    }
    /** The card itself has the keyboard, given by the keyboard: it shows the focus ring. */
    property bool visualFocus: false
    onActiveFocusChanged: if (!activeFocus) root.visualFocus = false
    // From the card itself Tab goes on to its actions (the chain would pass over them).
    Keys.onTabPressed: (event) => {
        for (const action of [copyButton, retryButton, deleteButton]) {
            if (action.visible) {
                action.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        event.accepted = false
    }

    objectName: "analysisCard_" + itemId
    implicitHeight: column.implicitHeight + 2 * Theme.spacingSM
    radius: Theme.cornerRadius
    color: Theme.quilmCard
    clip: true

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacingSM
        spacing: Theme.spacingS

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXS

            AnalysisTypeLabel {
                objectName: "cardTitle"
                type: root.itemType
                iconSize: 12
                font.pixelSize: QuilmTypography.subheadline.pixelSize
                font.weight: Font.Medium
                color: Theme.quilmPrimaryText
            }
            Item { Layout.fillWidth: true }
            // the actions of the card's state, 8 apart
            RowLayout {
                spacing: Theme.spacingS
                ActionIconButton {
                    id: copyButton
                    objectName: "copyButton"
                    visible: root.itemStatus === "success"
                    systemName: "doc.on.doc"
                    symbolSize: 12
                    color: Theme.quilmSecondaryText
                    hoverEnabled: true
                    Accessible.name: qsTr("copy_to_clipboard")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("copy_to_clipboard")
                    ToolTip.delay: 500
                    onClicked: root.copyRequested()
                }
                ActionIconButton {
                    id: retryButton
                    objectName: "retryButton"
                    visible: root.itemStatus === "error"
                    systemName: "arrow.clockwise"
                    symbolSize: 12
                    color: Theme.quilmAccent
                    hoverEnabled: true
                    Accessible.name: qsTr("retry")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("retry")
                    ToolTip.delay: 500
                    onClicked: root.retryRequested()
                }
                ActionIconButton {
                    id: deleteButton
                    objectName: "deleteButton"
                    systemName: "xmark"
                    destructive: true
                    symbolSize: 11
                    color: Theme.quilmSecondaryText
                    hoverEnabled: true
                    Accessible.name: qsTr("delete")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("delete")
                    ToolTip.delay: 500
                    onClicked: root.deleteRequested()
                }
            }
        }

        // The waiting line. Its timers run only while it is shown; the counts stay with the card.
        Item {
            id: loadingBody
            objectName: "loadingBody"
            Layout.fillWidth: true
            visible: root.itemStatus === "loading"
            implicitHeight: waitingLine.implicitHeight + 16

            Timer {
                objectName: "dotTimer"
                interval: 400
                repeat: true
                running: loadingBody.visible
                onTriggered: root.dotCount = (root.dotCount + 1) % 4
            }
            Timer {
                objectName: "phraseTimer"
                interval: 2500
                repeat: true
                running: loadingBody.visible
                onTriggered: root.phraseIndex = (root.phraseIndex + 1) % Math.max(1, L10n.loadingPhrases.length)
            }

            RowLayout {
                id: waitingLine
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 8

                Row {
                    spacing: 3
                    Repeater {
                        model: 3
                        delegate: Rectangle {
                            required property int index
                            objectName: "dot" + index
                            width: 6
                            height: 6
                            radius: 3
                            color: Theme.quilmAccent
                            opacity: index < root.dotCount ? 1 : 0.3
                        }
                    }
                }
                Text {
                    id: phrase
                    objectName: "phraseText"
                    Layout.fillWidth: true
                    text: {
                        const phrases = L10n.loadingPhrases
                        return phrases.length > 0 ? phrases[root.phraseIndex % phrases.length] : ""
                    }
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                    elide: Text.ElideRight
                    onTextChanged: fadeIn.restart()
                    NumberAnimation {
                        id: fadeIn
                        target: phrase
                        property: "opacity"
                        from: 0
                        to: 1
                        duration: 300
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }

        // The analysis, formatted; selectable, never editable.
        TextEdit {
            objectName: "analysisText"
            Layout.fillWidth: true
            visible: root.itemStatus === "success"
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            text: visible ? MarkdownRenderer.toHtml(root.itemContent) : ""
            color: Theme.quilmPrimaryText
            selectionColor: Theme.quilmAccent
            font.pixelSize: Math.round(QuilmTypography.body.pixelSize * 0.9)
            onLinkActivated: (link) => {
                if (/^(https?|mailto):/i.test(link))
                    Qt.openUrlExternally(link)
            }
        }

        RowLayout {
            objectName: "errorBody"
            Layout.fillWidth: true
            visible: root.itemStatus !== "loading" && root.itemStatus !== "success"
            spacing: 8
            IconImage {
                source: Theme.iconSource("exclamationmark.triangle.fill")
                sourceSize.width: 12
                sourceSize.height: 12
                color: "orange"
            }
            Text {
                objectName: "errorText"
                Layout.fillWidth: true
                topPadding: 4
                bottomPadding: 4
                // The failures the application itself reports are said in the interface language;
                // a server's own words are shown as they came.
                text: root.itemError === "LLM model not loaded" ? qsTr("analysis_error_no_model")
                      : root.itemError.length > 0 ? root.itemError : qsTr("analysis_failed")
                font: QuilmTypography.caption
                color: Theme.quilmSecondaryText
                wrapMode: Text.Wrap
            }
        }
    }
}
