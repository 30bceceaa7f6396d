#pragma once

#include <QMetaType>
#include <QString>
#include <array>
#include <optional>

/** @brief The two live streams: the user's microphone ("you") and the system audio ("they"). */
enum class AudioSource {
    Microphone,
    Speaker,
};

namespace AudioSources {

/** @brief Both sources, microphone first. */
inline constexpr std::array<AudioSource, 2> allCases{AudioSource::Microphone, AudioSource::Speaker};

/** @brief The source's place in per-source arrays: microphone 0, speaker 1 (the order of allCases). */
[[nodiscard]] inline constexpr std::size_t index(AudioSource source)
{
    return source == AudioSource::Microphone ? 0 : 1;
}

/** @brief "microphone" or "speaker": the form written into saved records. */
[[nodiscard]] inline QString rawValue(AudioSource source)
{
    return source == AudioSource::Microphone ? QStringLiteral("microphone") : QStringLiteral("speaker");
}

/** @brief Exact, case-sensitive match of a raw value; anything else gives no source. */
[[nodiscard]] inline std::optional<AudioSource> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("microphone"))
        return AudioSource::Microphone;
    if (raw == QLatin1String("speaker"))
        return AudioSource::Speaker;
    return std::nullopt;
}

/** @brief The speaker label: "you" or "they". */
[[nodiscard]] inline QString description(AudioSource source)
{
    return source == AudioSource::Microphone ? QStringLiteral("you") : QStringLiteral("they");
}

} // namespace AudioSources

Q_DECLARE_METATYPE(AudioSource)
