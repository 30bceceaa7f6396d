#pragma once

#include <QString>

// The catalogue's ids of the speech models these tests install, select and delete.
inline const QString tiny = QStringLiteral("openai_whisper-tiny");
inline const QString base = QStringLiteral("openai_whisper-base");
inline const QString small = QStringLiteral("openai_whisper-small");
