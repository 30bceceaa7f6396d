import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.App
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Audio
import Quilm.Records
import Quilm.Recording
import Quilm.Calendar
import Quilm.Dictation
import Quilm.Transcription
import Quilm.Knowledge
import Quilm.AI
import Quilm.Settings

// Not "pragma ComponentBehavior: Bound": Qt 6.4's Loader cannot build a bound component, and this
// file's views are built by Loaders.

// The window's only content: switches between the four screens. Each screen is rebuilt when shown;
// the per-window objects in the view model outlive the switches.
Item {
    id: root

    readonly property ContentViewModel viewModel: ContentViewModel {}
    // the window's own live transcription session; it outlives screen switches
    readonly property StreamingTranscriptionManager transcriptionManager: StreamingTranscriptionManager {}
    readonly property EnhancedHybridCapture enhancedCapture: EnhancedHybridCapture {}
    // capture -> echo pipeline -> live transcription and the recording buffer
    readonly property RecordingSessionWiring wiring: RecordingSessionWiring {
        capture: root.enhancedCapture
        transcriptionManager: root.transcriptionManager
    }

    // A recording started from a calendar event: the record button's guards, meeting context,
    // capture, recording. What stops it is told over the calendar, where it was asked.
    EventRecordingStarter {
        id: eventStarter
        capture: root.enhancedCapture
        isModelReady: root.transcriptionManager.isModelReady
        speechModelMissing: ModelDownloadManager.downloadedModels.length >= 0
                            && !ModelDownloadManager.isDownloaded(SettingsManager.selectedModelId)
        onFinished: (started) => { if (started) root.viewModel.showScreen(AppScreen.Main) }
        onAlertRequested: (messageKey) => eventStartAlert.show(messageKey)
    }
    EventStartAlert { id: eventStartAlert }

    // Per screen, the control that opened another screen from it, as the names of the items from
    // the screen down to it (screens are built anew, so it is found again by name), and whether it
    // showed the focus ring. Coming back, that control has the keyboard again, as it had it.
    property var openers: ({})

    /** Notes what has the keyboard on the screen shown now: it opens the next one. */
    function rememberOpener(): void {
        const screen = screenLoader.item
        const names = []
        let item = screen ? screen.Window.activeFocusItem : null
        const showedRing = item !== null && DialogFocus.showsRing(item)
        for (; item && item !== screen; item = item.parent) {
            if (item.objectName !== "")
                names.unshift(item.objectName)
        }
        const openers = root.openers
        openers[root.viewModel.currentScreen] = item === screen && screen !== null && names.length > 0
                                               ? { names: names, ring: showedRing } : null
        root.openers = openers
    }

    /** Gives the keyboard back to the control that opened another screen from the one just shown. */
    function restoreOpener(): void {
        const opener = root.openers[root.viewModel.currentScreen]
        const openers = root.openers
        openers[root.viewModel.currentScreen] = null
        root.openers = openers
        if (!opener || !screenLoader.item)
            return
        const found = root.findByNames(screenLoader.item, opener.names, 0)
        if (found && found.visible && found.enabled && found.activeFocusOnTab !== false)
            found.forceActiveFocus(opener.ring ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    function findByNames(item: Item, names: list<string>, matched: int): Item {
        const next = item.objectName !== "" && item.objectName === names[matched] ? matched + 1 : matched
        if (next === names.length)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.findByNames(item.children[i], names, next)
            if (found)
                return found
        }
        return null
    }

    function show(screen: int): void {
        if (screen !== root.viewModel.currentScreen)
            root.rememberOpener()
        root.viewModel.showScreen(screen)
    }

    // The only listener of the pages' navigation requests.
    Connections {
        target: Navigation
        function onScreenRequested(screen: int): void { root.show(screen) }
        function onCalendarAtEventRequested(eventId: string): void {
            root.rememberOpener()
            root.viewModel.openCalendarAtEvent(eventId)
        }
        function onRecordRequested(recordId: string): void {
            root.show(AppScreen.KnowledgeBase)
            const screen = screenLoader.item as KnowledgeBaseScreen
            if (screen)
                screen.openRecord(recordId)
        }
        function onSettingsRequested(section: string): void {
            root.show(AppScreen.Settings)
            const screen = screenLoader.item as SettingsScreen
            if (screen && section !== "")
                screen.showSection(section)
        }
        function onRecordingFromEventRequested(event: var): void { eventStarter.start(event) }
    }

    Loader {
        id: screenLoader
        objectName: "screenLoader"
        anchors.fill: parent
        // after the screen's own start-up has placed the focus
        onLoaded: Qt.callLater(root.restoreOpener)
        sourceComponent: {
            switch (root.viewModel.currentScreen) {
            case AppScreen.KnowledgeBase: return knowledgeBaseScreen
            case AppScreen.Calendar: return calendarScreen
            case AppScreen.Settings: return settingsScreen
            default: return mainScreen
            }
        }
    }

    Component {
        id: mainScreen
        MainScreen {
            transcriptionManager: root.transcriptionManager
            capture: root.enhancedCapture
        }
    }

    Component {
        id: knowledgeBaseScreen
        KnowledgeBaseScreen {
            id: knowledgeBase
            objectName: "knowledgeBaseScreen"
            onBack: root.viewModel.showScreen(AppScreen.Main)
            onNavigateToCalendar: eventId => {
                root.rememberOpener()
                root.viewModel.openCalendarAtEvent(eventId)
            }
            dictationsContent: Component {
                DictationsTab { objectName: "dictationsTab" }
            }
            recordingsContent: Component {
                RecordingsTabContent {
                    id: recordingsTab
                    openRecordId: knowledgeBase.openRecordId
                    onRecordChosen: recordId => knowledgeBase.openRecordId = recordId
                    onRecordClosed: knowledgeBase.openRecordId = ""
                    Binding {
                        target: knowledgeBase
                        property: "openRecordTitle"
                        value: recordingsTab.openRecordTitle
                    }
                    statusBar: Component {
                        RAGStatusBar {
                            objectName: "ragStatusBar"
                            totalRecordings: RecordsRepository.recordCount
                            recordsLoaded: RecordsRepository.isLoaded
                        }
                    }
                }
            }
        }
    }

    Component {
        id: calendarScreen
        CalendarScreen {
            initialEventId: root.viewModel.pendingEventId
            // Not only while recording or paused: a recording saving, just saved or held after a
            // failed save is still in the recorder, and a start from an event would record nothing.
            isRecordingActive: RecordingStateManager.state !== RecordingStateManager.Idle
            onBack: root.viewModel.leaveCalendar()
            onStartRecording: (event, type) => Navigation.startRecordingFromEvent(event)
            Component.onDestruction: root.viewModel.calendarDisappeared()
        }
    }

    Component {
        id: settingsScreen
        SettingsScreen {
            transcriptionManager: root.transcriptionManager
            onBack: root.viewModel.showScreen(AppScreen.Main)
        }
    }
}
