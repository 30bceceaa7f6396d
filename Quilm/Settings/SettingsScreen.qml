pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Permissions
import Quilm.Audio
import Quilm.Transcription
import Quilm.AI
import Quilm.Calendar
import Quilm.Settings

// The settings page, the fourth screen of the window: one scrolling column of sections in a fixed
// order. Its own logic is the speech-model list; every other section is self-contained.
Rectangle {
    id: root
    objectName: "settingsScreen"

    /** The window's live transcription session; model switches go through its recognizer holder. */
    property StreamingTranscriptionManager transcriptionManager: null
    /** The window's live suggestion generator: observed only, nothing is read from it. */
    property QtObject suggestionGenerator: null
    readonly property SpeechModelSelection modelSelection: SpeechModelSelection {}

    signal back()

    /** Scrolls the page so that @p section ("speechModel", "aiModel") starts at its top. */
    function showSection(section: string): void {
        root.pendingSection = section
        root.placePendingSection()
    }

    // The section asked for: the page keeps it at its top while it is laid out, until the user
    // scrolls.
    property string pendingSection: ""

    function placePendingSection(): void {
        const target = root.pendingSection === "speechModel" ? speechModelSection
                     : root.pendingSection === "aiModel" ? aiModelSection : null
        const flick = scroll.contentItem as Flickable
        if (!target || !flick)
            return
        const bottom = flick.contentHeight - flick.height
        if (target.y > 0 && bottom > 0)
            flick.contentY = Math.max(0, Math.min(target.y, bottom))
    }

    Connections {
        target: scroll.contentItem as Flickable
        function onMovementStarted(): void { root.pendingSection = "" }
    }

    // The control reached with Tab is scrolled into view (a section asked for is no longer kept at
    // the top once the user has moved on).
    FocusScroller {
        flickable: scroll.contentItem as Flickable
        enabled: root.visible
        onRevealed: root.pendingSection = ""
    }

    color: Theme.quilmBackground

    // Each time the page is shown, the list follows the model folders on disk.
    Component.onCompleted: ModelDownloadManager.refreshDownloadedModels()

    ColumnLayout {
        id: page
        anchors.fill: parent
        spacing: 0
        // While a model switch runs, no control reacts.
        enabled: !root.modelSelection.isSwitchingModel

        ScreenHeader {
            objectName: "screenHeader"
            Layout.fillWidth: true
            title: qsTr("settings")
            onBack: root.back()
        }

        ScrollView {
            id: scroll
            objectName: "settingsScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // a scroll bar only while the page is taller than the view
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            onContentHeightChanged: if (root.pendingSection !== "") root.placePendingSection()

            ColumnLayout {
                id: sections
                // Laid out only after the page is shown: a section asked for is reached then.
                onHeightChanged: if (root.pendingSection !== "") root.placePendingSection()
                onChildrenRectChanged: if (root.pendingSection !== "") root.placePendingSection()
                width: scroll.availableWidth - 2 * Theme.spacingM
                x: Theme.spacingM
                spacing: Theme.spacingM

                Item { implicitHeight: 0 }

                AccountSection { Layout.fillWidth: true }
                SettingsDivider {}
                DictationSettingsSection { Layout.fillWidth: true }
                SettingsDivider {}
                RowLayout {
                    objectName: "pickerRow"
                    Layout.fillWidth: true
                    spacing: Theme.spacingM
                    MicrophoneSelector {
                        objectName: "microphoneSelector"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                    }
                    LanguageSelector {
                        objectName: "languageSelector"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                    }
                }
                SettingsDivider {}
                PermissionSetupSection { Layout.fillWidth: true }
                SettingsDivider {}
                SpeechModelSection {
                    id: speechModelSection
                    Layout.fillWidth: true
                    selection: root.modelSelection
                }
                SettingsDivider {}
                ModelSettingsSection {
                    id: aiModelSection
                    objectName: "aiModelSection"
                    Layout.fillWidth: true
                }
                SettingsDivider {}
                CalendarConnectionsSection { Layout.fillWidth: true }
                SettingsDivider {}
                FeedbackSection {
                    objectName: "feedbackSection"
                    Layout.fillWidth: true
                }

                Item { implicitHeight: Theme.spacingS }
            }
        }
    }

    // Over the whole page while the recognizer switches to another model.
    Rectangle {
        objectName: "switchingOverlay"
        anchors.fill: parent
        visible: root.modelSelection.isSwitchingModel
        color: Qt.rgba(0, 0, 0, 0.3)
        // takes every click meant for the page underneath
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
        }
        Rectangle {
            anchors.centerIn: parent
            width: overlayContent.implicitWidth + 48
            height: overlayContent.implicitHeight + 48
            radius: 12
            color: Qt.rgba(Theme.quilmBackground.r, Theme.quilmBackground.g, Theme.quilmBackground.b, 0.9)
            ColumnLayout {
                id: overlayContent
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: root.modelSelection.isSwitchingModel
                    scale: 1.5
                }
                Label {
                    objectName: "switchingText"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("switching_model")
                    font: QuilmTypography.subheadline
                    color: "white"
                }
            }
        }
    }
}
