/*
 * Translates the permission enums to and from their raw text and derives the combined flags from
 * the three states. Both directions of a translation use the same table, indexed by the
 * enumerator's number, so a text written by rawValue() is read back as the same value.
 */
#include "PermissionTypes.h"

namespace {

// The order must follow the enum: Granted is 2 and kStateRaw[2] is "granted". An enumerator added
// without its text here would make rawValue() read past the end.
constexpr const char *kStateRaw[] = {"unknown", "denied", "granted", "requesting"};
constexpr const char *kTypeRaw[] = {"microphone", "screenRecording", "accessibility"};

// The match is exact and case-sensitive: "denied" is found at index 1 and becomes Denied, while
// "Denied" gives nullopt.
template<class Enum, std::size_t N>
std::optional<Enum> fromRaw(const QString &raw, const char *const (&table)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (raw == QLatin1String(table[i]))
            return Enum(i);
    }
    return std::nullopt;
}

} // namespace

QString rawValue(PermissionState state)
{
    return QString::fromLatin1(kStateRaw[int(state)]);
}

std::optional<PermissionState> permissionStateFromRaw(const QString &raw)
{
    return fromRaw<PermissionState>(raw, kStateRaw);
}

QString rawValue(PermissionType type)
{
    return QString::fromLatin1(kTypeRaw[int(type)]);
}

std::optional<PermissionType> permissionTypeFromRaw(const QString &raw)
{
    return fromRaw<PermissionType>(raw, kTypeRaw);
}

bool PermissionStatus::allCoreGranted() const
{
    return microphone == PermissionState::Granted && screenRecording == PermissionState::Granted;
}

bool PermissionStatus::allGranted() const
{
    return allCoreGranted() && accessibility == PermissionState::Granted;
}

// Unknown and Requesting do not count as denied, so a fresh status is neither anyDenied() nor
// allGranted().
bool PermissionStatus::anyDenied() const
{
    return microphone == PermissionState::Denied || screenRecording == PermissionState::Denied
        || accessibility == PermissionState::Denied;
}

bool PermissionStatus::dictationReady() const
{
    return microphone == PermissionState::Granted && accessibility == PermissionState::Granted;
}

QString errorDescription(PermissionError error)
{
    switch (error) {
    case PermissionError::UnsupportedOS: return QStringLiteral("This feature requires macOS 13.0 or later");
    case PermissionError::Timeout: return QStringLiteral("Permission check timed out");
    case PermissionError::TccDatabaseError: return QStringLiteral("Unable to access system permission database");
    case PermissionError::BundleIdentityMismatch: return QStringLiteral("Application identity verification failed");
    case PermissionError::RequiresRestart: return QStringLiteral("Application restart required for permission changes");
    }
    return {};
}
