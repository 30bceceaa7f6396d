/*
 * Links scripts to their raw names and language codes, and finds the script of a text by counting
 * its letters. Mixed is the fallback throughout: it has no codes of its own, matches every
 * language, and is the answer when no script dominates.
 */
#include "ScriptAnalyzer.h"


namespace TextScripts {

QString rawValue(TextScript script)
{
    switch (script) {
    case TextScript::Cyrillic: return QStringLiteral("cyrillic");
    case TextScript::Latin: return QStringLiteral("latin");
    case TextScript::Cjk: return QStringLiteral("cjk");
    case TextScript::Arabic: return QStringLiteral("arabic");
    case TextScript::Mixed: break;
    }
    return QStringLiteral("mixed");
}

std::optional<TextScript> fromRawValue(const QString &raw)
{
    // Searching through rawValue keeps both directions in step, but a new script must also be
    // added to this list or its name will not be found. The comparison is case-sensitive.
    for (TextScript s : {TextScript::Cyrillic, TextScript::Latin, TextScript::Cjk, TextScript::Arabic, TextScript::Mixed}) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

const QStringList &languageCodes(TextScript script)
{
    static const QStringList cyrillic{"ru", "uk", "bg", "sr", "mk", "be"};
    static const QStringList latin{"en", "es", "fr", "de", "it", "pt", "pl", "tr", "nl", "sv",
                                   "da", "no", "fi", "cs", "ro", "hu", "vi", "id", "ms"};
    static const QStringList cjk{"zh", "ja", "ko"};
    static const QStringList arabic{"ar", "fa", "ur"};
    // The function returns references, so even the empty answer for Mixed must be an object that
    // outlives the call.
    static const QStringList none;
    switch (script) {
    case TextScript::Cyrillic: return cyrillic;
    case TextScript::Latin: return latin;
    case TextScript::Cjk: return cjk;
    case TextScript::Arabic: return arabic;
    case TextScript::Mixed: break;
    }
    return none;
}

bool matches(TextScript script, const QString &language)
{
    return script == TextScript::Mixed || languageCodes(script).contains(language);
}

} // namespace TextScripts

TextScript ScriptAnalyzer::detectScript(const QString &text)
{
    qsizetype cyrillic = 0, latin = 0, cjk = 0, arabic = 0;
    for (const uint c : text.toUcs4()) {
        // Counting whole code points, it leaves digits, spaces, punctuation and other alphabets
        // out of the total, so "Привет 2024!" is six letters, all Cyrillic.
        if (c >= 0x0400 && c <= 0x052F)
            ++cyrillic;
        else if ((c >= 0x00C0 && c <= 0x017F) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
            ++latin;
        else if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF))
            ++cjk;
        else if (c >= 0x0600 && c <= 0x06FF)
            ++arabic;
    }
    const qsizetype total = cyrillic + latin + cjk + arabic;
    if (total == 0)
        return TextScript::Mixed;
    const auto share = [total](qsizetype n) { return double(n) / double(total); };
    // More than 0.6 can hold for one script at most, so the order of these tests does not matter.
    // Six Latin and four Cyrillic letters give exactly 0.6 and stay Mixed.
    if (share(cyrillic) > 0.6)
        return TextScript::Cyrillic;
    if (share(latin) > 0.6)
        return TextScript::Latin;
    if (share(cjk) > 0.6)
        return TextScript::Cjk;
    if (share(arabic) > 0.6)
        return TextScript::Arabic;
    return TextScript::Mixed;
}
