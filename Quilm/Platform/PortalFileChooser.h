#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class PortalRequest;

/**
 * @brief The desktop's own file chooser, through the desktop portal's FileChooser interface: the
 * dialog the user knows from every other application, in the desktop's language and look. One
 * OpenFile at a time; its outcome comes once through finished(). When the session has no portal,
 * or the portal has no file chooser, or the call to it fails, the outcome is Unavailable and the
 * caller shows a dialog of its own. GUI thread.
 */
class PortalFileChooser : public QObject
{
    Q_OBJECT

public:
    /** @brief One entry of the chooser's file-type list: shell globs ("*.pdf") and MIME types. */
    struct Filter
    {
        QString name;
        QStringList globs;
        QStringList mimeTypes;
    };

    struct Request
    {
        QString title;
        /** @brief The accept button's text; the portal's own when empty. */
        QString acceptLabel;
        QList<Filter> filters;
        bool multiple = false;
        /** @brief The window the chooser belongs to, as parentWindow() writes it; empty for none. */
        QString parentWindow;
        /** @brief The local folder it opens in; the portal's choice when empty. */
        QString currentFolder;
    };

    enum class Outcome { Chosen, Cancelled, Unavailable };
    Q_ENUM(Outcome)

    explicit PortalFileChooser(const QString &service = QStringLiteral("org.freedesktop.portal.Desktop"), QObject *parent = nullptr);
    PortalFileChooser(const QDBusConnection &bus, const QString &service, QObject *parent = nullptr);
    ~PortalFileChooser() override;

    /**
     * @brief The portal's name for a window: "x11:<window id in hex>" under X11; empty on another
     * platform (a Wayland window needs a handle exported by the compositor, which Qt 6.4 does not
     * offer), where the chooser simply has no parent.
     */
    [[nodiscard]] static QString parentWindow(const QString &platformName, quintptr windowId);

    /** @brief Asks the portal to show the chooser; false while an earlier one is still open. */
    bool openFile(const Request &request);
    [[nodiscard]] bool isOpen() const { return !m_request.isNull(); }

Q_SIGNALS:
    /**
     * @brief The chooser closed: Chosen with the URLs it answered (local files or not), Cancelled
     * when the user dismissed it (the portal's response 1 or 2), Unavailable with @p error (the bus
     * error) when the call failed and it never showed.
     */
    void finished(PortalFileChooser::Outcome outcome, const QList<QUrl> &urls, const QString &error);

private:
    void answered(uint response, const QVariantMap &results, const QString &error);

    QDBusConnection m_bus;
    QString m_service;
    QPointer<PortalRequest> m_request;
};
