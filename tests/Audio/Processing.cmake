# Tests of the signal-processing half of Audio: pure DSP, plus the voice detector on real speech.
quilm_add_test(tst_echo SOURCES tst_echo.cpp tst_echo_signals.h LIBS quilm_audio OFFSCREEN)
quilm_add_test(tst_resampler SOURCES tst_resampler.cpp LIBS quilm_audio OFFSCREEN)
quilm_add_test(tst_accumulator SOURCES tst_accumulator.cpp LIBS quilm_audio OFFSCREEN)
quilm_add_test(tst_flow SOURCES tst_flow.cpp LIBS quilm_audio OFFSCREEN)
quilm_add_test(tst_vad SOURCES tst_vad.cpp LIBS quilm_audio OFFSCREEN)
quilm_add_test(tst_processors SOURCES tst_processors.cpp LIBS quilm_audio OFFSCREEN)
# Needs the session's audio server (scripts/session).
quilm_add_test(tst_pipeline SOURCES tst_pipeline.cpp LIBS quilm_audio quilm_platform TIMEOUT 60 LABELS audio)
