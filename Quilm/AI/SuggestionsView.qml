pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.AI
import Quilm.Core
import Quilm.DesignSystem

// The live-suggestions panel of the main screen: the header always, and while suggestions are on
// either the not-ready view (no language-model file), the placeholder, or up to three cards.
// It holds no suggestion logic: the list and the running flag come from its owner.
Rectangle {
    id: root

    /** The generator's suggestions: maps with id, category and content. */
    property var suggestions: []
    property bool isGenerating: false
    /** A recording runs (the placeholder then does not ask for one). */
    property bool isRecording: false
    /** Why the last round showed nothing new: "", "failed", "timedOut" or "tooLittleContext". */
    property string roundProblem: ""
    /** Why the last round went without earlier meetings: "", "modelNotReady" or "modelUnavailable". */
    property string retrievalNotice: ""

    signal showSettingsRequested()
    signal refreshRequested()

    readonly property bool suggestionsEnabled: SettingsManager.isSuggestionsEnabled
    /** The header's own height: the panel's height while suggestions are off. */
    readonly property real headerHeight: header.implicitHeight
    readonly property bool modelInstalled: LocalModelManager.installedModels.length > 0
    /** "off", "notReady", "empty" or "cards". */
    readonly property string contentState: !suggestionsEnabled ? "off"
                                           : !modelInstalled ? "notReady"
                                           : suggestions.length === 0 ? "empty" : "cards"

    color: palette.window
    clip: true

    // The models folder may have changed by other means while the panel was away.
    Component.onCompleted: LocalModelManager.refreshInstalledModels()
    onVisibleChanged: {
        if (visible)
            LocalModelManager.refreshInstalledModels()
    }

    function handleToggle(value: bool) {
        SettingsManager.isSuggestionsEnabled = value
        if (value)
            LocalModelManager.refreshInstalledModels()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SuggestionsHeader {
            id: header
            objectName: "suggestionsHeader"
            Layout.fillWidth: true
            isEnabled: root.suggestionsEnabled
            selectedTypes: SettingsManager.selectedSuggestionTypes
            isGenerating: root.isGenerating
            handlesToggle: true
            onToggleAttempted: value => root.handleToggle(value)
            onRefreshRequested: root.refreshRequested()
            onSelectedTypesEdited: types => SettingsManager.selectedSuggestionTypes = types
        }

        Item {
            id: content
            objectName: "suggestionsContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            opacity: root.suggestionsEnabled ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

            AINotReadyView {
                objectName: "aiNotReadyView"
                anchors.fill: parent
                anchors.margins: 16
                visible: root.contentState === "notReady"
                onSetupRequested: root.showSettingsRequested()
            }

            EmptySuggestionsView {
                objectName: "emptySuggestionsView"
                anchors.fill: parent
                anchors.margins: 16
                visible: root.contentState === "empty"
                isRecording: root.isRecording
            }

            Flickable {
                id: cardsView
                objectName: "suggestionCards"
                anchors.fill: parent
                visible: root.contentState === "cards"
                contentWidth: width
                contentHeight: cards.implicitHeight + 32
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                ColumnLayout {
                    id: cards
                    x: 16
                    y: 16
                    width: cardsView.width - 32
                    spacing: 12

                    Repeater {
                        model: root.contentState === "cards" ? root.suggestions : []

                        delegate: SuggestionCard {
                            required property var modelData
                            required property int index
                            objectName: "suggestionCard"
                            Layout.fillWidth: true
                            // Three at most, in the generator's order.
                            visible: index < 3
                            category: modelData.category
                            content: modelData.content
                        }
                    }
                }
            }

            // What went wrong with the last round, over the placeholder or the cards it left.
            Rectangle {
                objectName: "roundProblem"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: root.roundProblem !== "" && (root.contentState === "empty" || root.contentState === "cards")
                implicitHeight: problemRow.implicitHeight + 16
                color: root.color
                RowLayout {
                    id: problemRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 8
                    IconImage {
                        source: Theme.iconSource("exclamationmark.triangle.fill")
                        sourceSize.width: 14
                        sourceSize.height: 14
                        color: Theme.quilmWarning
                    }
                    Label {
                        objectName: "roundProblemText"
                        Layout.fillWidth: true
                        text: root.roundProblem === "timedOut" ? qsTr("suggestions_round_timed_out")
                            : root.roundProblem === "tooLittleContext" ? qsTr("suggestions_need_more_context")
                            : qsTr("suggestions_round_failed")
                        font: QuilmTypography.caption
                        color: Theme.quilmPrimaryText
                        wrapMode: Text.WordWrap
                    }
                }
            }

            // The knowledge base's model was not there for the last round: it went without
            // passages of earlier meetings, and this says why (a problem with the round itself
            // takes the place first).
            Rectangle {
                objectName: "retrievalNotice"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: root.retrievalNotice !== "" && root.roundProblem === ""
                         && (root.contentState === "empty" || root.contentState === "cards")
                implicitHeight: noticeRow.implicitHeight + 16
                color: root.color
                RowLayout {
                    id: noticeRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 8
                    IconImage {
                        source: Theme.iconSource("arrow.down.circle")
                        sourceSize.width: 14
                        sourceSize.height: 14
                        color: Theme.quilmPrimaryText
                    }
                    Label {
                        objectName: "retrievalNoticeText"
                        Layout.fillWidth: true
                        text: root.retrievalNotice === "modelNotReady" ? qsTr("suggestions_rag_model_not_ready")
                                                                       : qsTr("suggestions_rag_model_unavailable")
                        font: QuilmTypography.caption
                        color: Theme.quilmPrimaryText
                        wrapMode: Text.WordWrap
                    }
                }
            }
        }
    }
}
