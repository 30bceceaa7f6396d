// The display name reads the interface language's string table; kept apart from the raw-value
// code so that the file readers (and their fuzzers) need no language manager.
#include "LanguageManager.h"
#include "MeetingType.h"

namespace MeetingTypes {

QString displayName(MeetingType type)
{
    return LanguageManager::shared().currentBundle().text(displayNameKey(type));
}

} // namespace MeetingTypes
