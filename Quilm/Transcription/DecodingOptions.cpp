/*
 * Builds the option sets for live, retry and one-shot recognition; fields not assigned here keep
 * the defaults of the struct.
 */
#include "DecodingOptions.h"

DecodingOptions DecodingOptions::live(const std::optional<QString> &language, bool hasContext)
{
    DecodingOptions o;
    o.language = language;
    o.usePrefillPrompt = hasContext;
    o.usePrefillCache = false;
    o.wordTimestamps = true;
    o.compressionRatioThreshold = 2.2f;
    return o;
}

DecodingOptions DecodingOptions::retry(const QString &language)
{
    // Passing false for the context keeps the prefill prompt off in a retry.
    DecodingOptions o = live(language, false);
    return o;
}

DecodingOptions DecodingOptions::oneShot(const std::optional<QString> &language)
{
    DecodingOptions o;
    o.language = language;
    o.usePrefillPrompt = !language.has_value();
    o.usePrefillCache = true;
    o.wordTimestamps = false;
    o.compressionRatioThreshold = 2.4f;
    return o;
}
