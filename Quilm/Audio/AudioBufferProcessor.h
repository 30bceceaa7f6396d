#pragma once

#include "AudioBuffer.h"

#include <QByteArray>
#include <functional>
#include <optional>

/**
 * @brief Turns raw sample memory into blocks. Nothing in the application calls these: the live
 * paths receive mono float blocks from the audio server directly.
 */
class AudioBufferProcessor
{
public:
    AudioBufferProcessor() = delete;

    using Callback = std::function<void(const AudioBuffer &)>;

    /** @brief A "microphone" block of @p frameLength samples of @p channel0; nothing without float data. */
    static void processMicrophoneBuffer(const float *channel0, qsizetype frameLength, const Callback &callback);
    /** @brief The same with source "speaker". */
    static void processSpeakerBuffer(const float *channel0, qsizetype frameLength, const Callback &callback);
    /**
     * @brief Reads @p data as 32-bit floats in stored order (size / 4 of them, no de-interleaving).
     * A null array (no data at all) gives nothing.
     */
    [[nodiscard]] static std::optional<AudioBuffer> convertToQuilmBuffer(const QByteArray &data, AudioSource source);
};
