# The audio-server layer: devices, defaults, hot-plug and record streams over libpulse (works with
# PulseAudio and with PipeWire's pulse server).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(quilm_platform PRIVATE
    AudioServer.h AudioServer.cpp
    AudioRecordStream.h
    PulseAudioServer.h PulseAudioServer.cpp
    PulseLoop.h
    PulseRecordStream.h PulseRecordStream.cpp
)
target_link_libraries(quilm_platform PRIVATE PkgConfig::PULSE)
