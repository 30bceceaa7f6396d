#include "RecordSearch.h"

#include "TextUnits.h"

namespace RecordSearch {

namespace {
constexpr qsizetype contextCharacters = 30;
const QString ellipsis = QStringLiteral("\u2026");
} // namespace

QString fold(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

bool contains(const QString &text, const QString &query)
{
    if (query.isEmpty())
        return true;
    return fold(text).contains(fold(query));
}

bool matches(const VoiceRecord &record, const QString &query)
{
    if (query.isEmpty())
        return true;
    const QString folded = fold(query);
    if (fold(record.title).contains(folded))
        return true;
    for (const TranscriptionBubble &bubble : record.transcriptionBubbles)
        if (fold(bubble.text).contains(folded))
            return true;
    return false;
}

std::optional<QString> passage(const VoiceRecord &record, const QString &query)
{
    if (query.isEmpty())
        return std::nullopt;
    const QString folded = fold(query);
    for (const TranscriptionBubble &bubble : record.transcriptionBubbles) {
        const QString text = fold(bubble.text);
        const qsizetype hit = text.indexOf(folded);
        if (hit < 0)
            continue;
        // Positions are counted in characters of the folded text and applied to the stored one;
        // where folding changed the count, both ends are clamped to the stored text.
        const qsizetype start = TextUnits::graphemes(text.left(hit)).size();
        const qsizetype end = TextUnits::graphemes(text.left(hit + folded.size())).size();
        const QStringList stored = TextUnits::graphemes(bubble.text);
        const qsizetype from = std::clamp<qsizetype>(start - contextCharacters, 0, stored.size());
        const qsizetype to = std::clamp<qsizetype>(end + contextCharacters, from, stored.size());
        QString result = stored.mid(from, to - from).join(QString());
        if (start - contextCharacters > 0)
            result.prepend(ellipsis);
        if (to < stored.size())
            result.append(ellipsis);
        return result;
    }
    return std::nullopt;
}

} // namespace RecordSearch
