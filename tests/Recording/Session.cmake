# Recording sessions: state machine, buffer, save pipeline, re-transcription, wiring, control panel.
quilm_add_test(tst_statemachine SOURCES tst_statemachine.cpp LIBS quilm_recording LABELS recording)
quilm_add_test(tst_recordingbuffer SOURCES tst_recordingbuffer.cpp LIBS quilm_recording LABELS recording)
quilm_add_test(tst_savepipeline SOURCES tst_savepipeline.cpp LIBS quilm_recording LABELS recording)
quilm_add_test(tst_controlpanel SOURCES tst_controlpanel.cpp
    LIBS quilm_recording quilm_recordingplugin quilm_audioplugin quilm_designsystem quilm_designsystemplugin Qt6::Quick
    OFFSCREEN TIMEOUT 120 LABELS recording audio)
quilm_add_test(tst_wiring SOURCES tst_wiring.cpp LIBS quilm_recording TIMEOUT 120 LABELS recording audio)
