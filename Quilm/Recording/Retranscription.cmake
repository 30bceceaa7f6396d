# Re-transcription of saved recordings with the shared speech recognizer.
target_sources(quilm_recording PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/RetranscriptionService.h
    ${CMAKE_CURRENT_LIST_DIR}/RetranscriptionService.cpp)
