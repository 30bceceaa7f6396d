# Signal processing of live audio: echo canceller, voice activity, speech chunks, flow control.
target_sources(quilm_audio PRIVATE
    AccumulatedChunk.h
    AdaptiveFilter.h AdaptiveFilter.cpp
    AudioBufferAccumulator.h AudioBufferAccumulator.cpp
    AudioLevelCalculator.h AudioLevelCalculator.cpp
    AudioPipelineCoordinator.h AudioPipelineCoordinator.cpp
    AudioProcessors.h AudioProcessors.cpp
    AudioResampler.h AudioResampler.cpp
    ConversationFlowController.h ConversationFlowController.cpp
    EchoCanceller.h EchoCanceller.cpp
    EchoCorrelationDetector.h EchoCorrelationDetector.cpp
    EchoReferenceBuffer.h EchoReferenceBuffer.cpp
    NeuralVADProvider.h NeuralVADProvider.cpp
    SileroVADDetector.h SileroVADDetector.cpp
    VADProviding.h
    VoiceActivityManager.h VoiceActivityManager.cpp
    WhisperLogRoute.h WhisperLogRoute.cpp
)
target_link_libraries(quilm_audio PRIVATE whisper)
# The filter's inner loops are reductions: let the compiler vectorise them without fast-math, which
# would also drop the checks for non-finite values.
set_source_files_properties(AdaptiveFilter.cpp PROPERTIES COMPILE_OPTIONS "-fopenmp-simd")
