/*
 * Turns the manager's microphone list into rows for a QML picker. The model keeps no copy of the
 * devices: each read asks the manager again, so a device change only needs reload() to make views
 * read afresh. The selected row is worked out from the UID held by SettingsManager, while select()
 * hands the choice to the manager and leaves the highlight to move when the settings signal
 * arrives.
 */
#include "MicrophoneSelectorModel.h"

#include "MicrophoneManager.h"
#include "SettingsManager.h"

MicrophoneSelectorModel::MicrophoneSelectorModel(QObject *parent)
    : MicrophoneSelectorModel(&MicrophoneManager::shared(), parent)
{
}

MicrophoneSelectorModel::MicrophoneSelectorModel(MicrophoneManager *manager, QObject *parent)
    : QAbstractListModel(parent)
    , m_manager(manager)
{
    connect(manager, &MicrophoneManager::availableMicrophonesChanged, this, &MicrophoneSelectorModel::reload);
    connect(manager, &MicrophoneManager::currentMicrophoneChanged, this, &MicrophoneSelectorModel::currentDeviceNameChanged);
    connect(&SettingsManager::shared(), &SettingsManager::selectedMicrophoneUIDChanged, this, &MicrophoneSelectorModel::selectedIndexChanged);
}

int MicrophoneSelectorModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent gets 0. The manager is held by a QPointer,
    // which turns null if it is destroyed, and the model then reads as empty.
    if (parent.isValid() || !m_manager)
        return 0;
    // The extra row is the system default: three microphones give four rows.
    return 1 + int(m_manager->availableMicrophones().size());
}

QVariant MicrophoneSelectorModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() tests the row against rowCount(), which keeps the at(row - 1) lookup below
    // inside the device list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_manager)
        return {};
    const bool systemDefault = index.row() == 0;
    const MicrophoneDevice device = systemDefault ? MicrophoneDevice{} : m_manager->availableMicrophones().at(index.row() - 1);
    switch (role) {
    case UidRole:
        return device.id;
    case Qt::DisplayRole:
    case NameRole:
        return device.name;
    case IconRole:
        return systemDefault ? QStringLiteral("waveform") : deviceIcon(device.name);
    case IsDefaultRole:
        return device.isDefault;
    case IsSystemDefaultRole:
        return systemDefault;
    default:
        return {};
    }
}

QHash<int, QByteArray> MicrophoneSelectorModel::roleNames() const
{
    // These names are what QML delegates bind to, so renaming one here breaks them without a
    // compile error.
    return {{UidRole, "uid"}, {NameRole, "name"}, {IconRole, "iconSymbol"}, {IsDefaultRole, "isDefault"}, {IsSystemDefaultRole, "isSystemDefault"}};
}

bool MicrophoneSelectorModel::hasDevices() const
{
    // rowCount() can't answer this, because it is 1 even with no device attached.
    return m_manager && !m_manager->availableMicrophones().isEmpty();
}

int MicrophoneSelectorModel::selectedIndex() const
{
    const std::optional<QString> saved = SettingsManager::shared().selectedMicrophoneUID();
    if (!saved || !m_manager)
        return 0;
    const QList<MicrophoneDevice> devices = m_manager->availableMicrophones();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // With devices "a" and "b" and "b" saved, the match at i = 1 gives row 2. An absent device
        // falls through to row 0 but the saved UID stays untouched, so its row is selected again
        // once it returns.
        if (devices.at(i).id == *saved)
            return int(i) + 1;
    }
    return 0;
}

QString MicrophoneSelectorModel::currentDeviceName() const
{
    if (!m_manager)
        return {};
    const std::optional<MicrophoneDevice> current = m_manager->currentMicrophone();
    return current ? current->name : QString();
}

void MicrophoneSelectorModel::select(int row)
{
    if (!m_manager || row < 0 || row >= rowCount())
        return;
    if (row == 0)
        m_manager->selectMicrophone(std::nullopt);
    else
        m_manager->selectMicrophone(m_manager->availableMicrophones().at(row - 1));
}

QString MicrophoneSelectorModel::deviceIcon(const QString &name)
{
    const QString lower = name.toLower();
    const auto containsAny = [&lower](std::initializer_list<const char *> words) {
        for (const char *word : words) {
            if (lower.contains(QLatin1String(word)))
                return true;
        }
        return false;
    };
    // The first matching group wins, so the order decides mixed names: "MacBook USB Audio" gives
    // "mic.fill", not "laptopcomputer". The words must be lower case, as the name has been
    // lowered.
    if (containsAny({"airpod", "bluetooth", "beats"}))
        return QStringLiteral("airpodspro");
    if (containsAny({"usb", "external"}))
        return QStringLiteral("mic.fill");
    if (containsAny({"built-in", "macbook"}))
        return QStringLiteral("laptopcomputer");
    return QStringLiteral("mic");
}

void MicrophoneSelectorModel::reload()
{
    beginResetModel();
    endResetModel();
    emit devicesChanged();
    // The stored UID may be unchanged while its row has moved, for example from 1 to 2 when a
    // device appears ahead of it. It is emitted after the reset so that views already have the new
    // rows.
    emit selectedIndexChanged();
}
