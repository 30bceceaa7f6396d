/*
 * Translates between the import tab and PortalFileChooser. open() packs its arguments into one
 * request, and the handler connected in the constructor turns the portal's later answer into
 * filesChosen(), ownDialogNeeded() or just a log line. The portal object is the picker's only
 * member and its child, and isOpen() asks it directly. For the tab's own dialog, locate() turns
 * typed text into a local URL and kindOf() tells what is at such a place.
 */
#include "DocumentFilePicker.h"

#include "AppLogger.h"
#include "DocumentType.h"
#include "PortalFileChooser.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

DocumentFilePicker::DocumentFilePicker(QObject *parent)
    : QObject(parent)
    , m_portal(new PortalFileChooser(QStringLiteral("org.freedesktop.portal.Desktop"), this))
{
    connect(m_portal, &PortalFileChooser::finished, this,
            [this](PortalFileChooser::Outcome outcome, const QList<QUrl> &urls, const QString &error) {
                emit isOpenChanged();
                switch (outcome) {
                case PortalFileChooser::Outcome::Chosen:
                    qCInfo(AppLogger::general).noquote() << QStringLiteral("📂 The desktop's file chooser gave %1 files").arg(urls.size());
                    // An empty choice emits nothing, so the tab sees it as it would a dismissal.
                    if (!urls.isEmpty())
                        emit filesChosen(urls);
                    break;
                case PortalFileChooser::Outcome::Cancelled:
                    qCDebug(AppLogger::general).noquote() << "📂 The desktop's file chooser was dismissed";
                    break;
                case PortalFileChooser::Outcome::Unavailable:
                    qCInfo(AppLogger::general).noquote()
                        << QStringLiteral("📂 No desktop file chooser (%1): the import uses its own dialog").arg(error);
                    emit ownDialogNeeded();
                    break;
                }
            });
}

DocumentFilePicker::~DocumentFilePicker() = default;

bool DocumentFilePicker::isOpen() const { return m_portal->isOpen(); }

QStringList DocumentFilePicker::documentGlobs()
{
    QStringList globs;
    for (DocumentType type : DocumentTypes::allCases) {
        for (const QString &extension : DocumentTypes::extensions(type))
            globs.append(QStringLiteral("*.") + extension);
    }
    return globs;
}

void DocumentFilePicker::open(QQuickItem *item, const QString &title, const QString &acceptLabel, const QVariantList &filters,
                              const QUrl &folder)
{
    PortalFileChooser::Request request;
    request.title = title;
    request.acceptLabel = acceptLabel;
    request.multiple = true;
    for (const QVariant &value : filters) {
        const QVariantMap filter = value.toMap();
        request.filters.append({filter.value(QStringLiteral("name")).toString(), filter.value(QStringLiteral("globs")).toStringList(), {}});
    }
    // Without an item, or with one that is in no window, parentWindow keeps its default.
    if (QQuickWindow *window = item ? item->window() : nullptr)
        request.parentWindow = PortalFileChooser::parentWindow(QGuiApplication::platformName(), window->winId());
    if (folder.isLocalFile())
        request.currentFolder = folder.toLocalFile();
    if (m_portal->openFile(request))
        emit isOpenChanged();
}

QUrl DocumentFilePicker::locate(const QString &typed, const QUrl &folder)
{
    QString path = typed.trimmed();
    // Only a bare "~" or a leading "~/" is expanded: "~/a.pdf" becomes the home path plus
    // "/a.pdf", while "~bob/a.pdf" stays a relative name.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    else if (path.startsWith(QLatin1String("file:")))
        path = QUrl(path).toLocalFile();
    // A "file:" text that holds no local path also ends here, with the empty URL.
    if (path.isEmpty())
        return QUrl();
    // An absolute path ignores the folder. A relative one is joined to it and cleaned: "../b.md"
    // in "/docs/new" gives "/docs/b.md".
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(QDir(folder.toLocalFile()), path).absoluteFilePath()));
}

QString DocumentFilePicker::kindOf(const QUrl &place)
{
    const QFileInfo info(place.toLocalFile());
    // A URL that is not local counts as missing, whatever it points to.
    if (!place.isLocalFile() || !info.exists())
        return QStringLiteral("missing");
    return info.isDir() ? QStringLiteral("folder") : QStringLiteral("file");
}
