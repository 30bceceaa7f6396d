# Re-transcription of saved recordings, through whisper.cpp on the generated tiny model.
quilm_add_test(tst_retranscription SOURCES tst_retranscription.cpp
    LIBS quilm_recording quilm_transcription LABELS recording whisper TIMEOUT 600)
add_dependencies(tst_retranscription quilm_test_models)
target_compile_definitions(tst_retranscription PRIVATE QUILM_TINY_WHISPER_MULTI="${QUILM_TINY_WHISPER_MULTI}")
