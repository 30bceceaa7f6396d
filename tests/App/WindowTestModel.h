#pragma once

#include <QString>

// What the window tests of this folder install and play: the generated tiny speech model under the
// catalogue's id of the smallest model, and the rate of the audio files they play into the session.
inline constexpr int fileRate = 48000;
inline const QString modelId = QStringLiteral("openai_whisper-tiny");
