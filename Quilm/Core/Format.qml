pragma Singleton
import QtQuick
import Quilm.Core

// The window's numbers, sizes, percentages, dates and times in the interface language (LocalFormat).
// Each function reads the interface language first, so a binding that calls one is evaluated
// again when the language is switched.
QtObject {
    function number(value, decimals) { LanguageManager.currentLanguage; return LocalFormat.number(value, decimals || 0) }
    function percent(value, decimals) { LanguageManager.currentLanguage; return LocalFormat.percent(value, decimals || 0) }
    function size(bytes) { LanguageManager.currentLanguage; return LocalFormat.dataSize(bytes) }
    function approximateSize(bytes) { LanguageManager.currentLanguage; return LocalFormat.approximateSize(bytes) }
    function gigabyteRange(low, high) { LanguageManager.currentLanguage; return LocalFormat.gigabyteRange(low, high) }
    function time(moment) { LanguageManager.currentLanguage; return LocalFormat.time(moment) }
    function dayMonthTime(moment) { LanguageManager.currentLanguage; return LocalFormat.dayMonthTime(moment) }
    function languageName(code) { LanguageManager.currentLanguage; return LocalFormat.languageName(code) }
    function shortDateTime(moment) { LanguageManager.currentLanguage; return LocalFormat.shortDateTime(moment) }
    function abbreviatedDateTime(moment) { LanguageManager.currentLanguage; return LocalFormat.abbreviatedDateTime(moment) }
}
