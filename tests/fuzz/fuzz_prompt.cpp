// Outside text (speech, titles, document passages) on any bytes, neutralised as the prompt
// builders do: no control token of the catalogue's chat formats is left or formed, another pass
// changes nothing, and the one-line form holds no line break.
#include "PromptControlTokens.h"
#include "PromptText.h"

#include <QRegularExpression>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString outside = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString safe = PromptText::neutralize(outside);
    const QString line = PromptText::neutralizeLine(outside);
    if (!PromptControlTokens::firstIn(safe).isEmpty() || !PromptControlTokens::firstIn(line).isEmpty())
        __builtin_trap();
    if (PromptText::neutralize(safe) != safe)
        __builtin_trap();
    static const QRegularExpression lineBreak(QStringLiteral("\\R"));
    if (line.contains(lineBreak))
        __builtin_trap();
    return 0;
}
