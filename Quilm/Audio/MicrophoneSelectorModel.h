#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class MicrophoneManager;

/**
 * @brief The entries of the microphone picker: row 0 stands for the system default, then one row
 * per input device. The selection shows the stored choice; the status line the device in use.
 */
class MicrophoneSelectorModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief False when there is no input device at all. */
    Q_PROPERTY(bool hasDevices READ hasDevices NOTIFY devicesChanged)
    /** @brief The row of the stored choice; 0 (system default) when none or when it is absent. */
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    /** @brief Name of the device in use; empty when it is the system default. */
    Q_PROPERTY(QString currentDeviceName READ currentDeviceName NOTIFY currentDeviceNameChanged)

public:
    enum Role {
        UidRole = Qt::UserRole + 1, ///< the device id; empty for the system-default row
        NameRole,                   ///< the device's name; empty for the system-default row
        IconRole,                   ///< the symbol of the entry's icon: "waveform" for the system default, else deviceIcon()
        IsDefaultRole,              ///< the device is the system default input
        IsSystemDefaultRole,        ///< the row stands for "no explicit device"
    };
    Q_ENUM(Role)

    /** @brief Over the shared manager. */
    explicit MicrophoneSelectorModel(QObject *parent = nullptr);
    explicit MicrophoneSelectorModel(MicrophoneManager *manager, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] bool hasDevices() const;
    [[nodiscard]] int selectedIndex() const;
    [[nodiscard]] QString currentDeviceName() const;

    /** @brief Chooses the entry at @p row: the system default (row 0) or a device. */
    Q_INVOKABLE void select(int row);

    /** @brief The icon symbol of a device from its name: "airpodspro", "mic.fill", "laptopcomputer" or "mic". */
    Q_INVOKABLE static QString deviceIcon(const QString &name);

signals:
    void devicesChanged();
    void selectedIndexChanged();
    void currentDeviceNameChanged();

private:
    void reload();

    QPointer<MicrophoneManager> m_manager;
};
