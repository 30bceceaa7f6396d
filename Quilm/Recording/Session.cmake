# Recording sessions: the state machine, the per-session buffer, saving, re-transcription, wiring
# and the control panel.
target_sources(quilm_recording PRIVATE
    AudioRecordingBuffer.h AudioRecordingBuffer.cpp
    RecordingControlPanel.h RecordingControlPanel.cpp
    RecordingData.h
    RecordingSaveService.h RecordingSaveService.cpp
    RecordingSessionBackend.h
    RecordingState.h RecordingState.cpp
    RecordingStateManager.h RecordingStateManager.cpp
    RecordingSessionWiring.h RecordingSessionWiring.cpp
    SessionRecordingBackend.h SessionRecordingBackend.cpp
)
qt_target_qml_sources(quilm_recording QML_FILES ControlPanelView.qml)
