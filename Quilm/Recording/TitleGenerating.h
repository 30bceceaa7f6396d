#pragma once

#include "TranscriptionBubble.h"

#include <QList>
#include <QString>
#include <optional>

/**
 * @brief What the save pipeline needs of the AI: a title for a finished recording. Installed by
 * the application; without one, titles come from the transcript's first words.
 */
class TitleGenerating
{
public:
    virtual ~TitleGenerating() = default;

    /** @brief A title for @p bubbles spoken in @p language, or nullopt when none could be made. Any thread. */
    virtual std::optional<QString> generateTitle(const QList<TranscriptionBubble> &bubbles, const QString &language) = 0;
};
