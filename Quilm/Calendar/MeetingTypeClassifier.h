#pragma once

#include "MeetingType.h"
#include "Result.h"
#include "SharedInstance.h"

#include <QFuture>
#include <QString>
#include <optional>

/**
 * @brief The local language model as the meeting-type classifier needs it. The AI subsystem
 * implements it; the composition root installs it. Without one the classifier uses its keyword rules.
 */
class MeetingTypeLanguageModel
{
public:
    virtual ~MeetingTypeLanguageModel() = default;
    /** @brief One chat completion of at most @p maxChars characters, or the reason it failed. */
    virtual QFuture<Result<QString>> generateChat(const QString &systemPrompt, const QString &userPrompt, int maxChars) = 0;
};

/** @brief A classified meeting type with the classifier's confidence (0 to 1). */
struct MeetingClassification
{
    MeetingType type = MeetingType::Unknown;
    float confidence = 0.0f;
    friend bool operator==(const MeetingClassification &, const MeetingClassification &) = default;
};

/** @brief The prompts of the model path and the reading of its answer. */
namespace MeetingTypePrompts {
[[nodiscard]] QString systemPrompt();
[[nodiscard]] QString buildUserPrompt(const QString &title, const std::optional<QString> &notes, int attendeeCount,
                                      bool hasExternalAttendees);
[[nodiscard]] MeetingType parseResponse(const QString &answer);
} // namespace MeetingTypePrompts

/**
 * @brief Classifies a calendar event into a meeting type: fixed keyword rules first, then the
 * local language model, then broader keyword and attendee rules when the model cannot answer.
 * Always answers. Keeps no state; GUI thread.
 */
class MeetingTypeClassifier : public SharedInstance<MeetingTypeClassifier>
{
public:
    /** @brief Asks @p model (the installed one when null is given to classify()). */
    explicit MeetingTypeClassifier(MeetingTypeLanguageModel *model = nullptr) : m_model(model) {}

    QFuture<MeetingClassification> classify(const QString &title, const std::optional<QString> &notes, int attendeeCount,
                                            bool hasExternalAttendees);

    /** @brief The quick rules: a title keyword, or exactly two attendees; none otherwise. */
    [[nodiscard]] static std::optional<MeetingClassification> quickClassification(const QString &title, int attendeeCount);
    /** @brief The rules used when the model cannot answer. */
    [[nodiscard]] static MeetingClassification fallbackClassification(const QString &title, int attendeeCount);

private:
    [[nodiscard]] MeetingTypeLanguageModel *model() const;

    MeetingTypeLanguageModel *m_model;
};
