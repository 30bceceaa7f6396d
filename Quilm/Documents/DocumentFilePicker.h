#pragma once

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class PortalFileChooser;

/**
 * @brief How the documents tab asks for the files to import: the desktop's own file chooser
 * through the desktop portal where the session has one, else the tab's own dialog. open() asks the
 * portal; its files come through filesChosen(), a dismissal through nothing at all, and a session
 * where the portal cannot serve (none on the bus, no file chooser in it, a failure) through
 * ownDialogNeeded(), on which the tab shows its dialog. GUI thread.
 */
class DocumentFilePicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The desktop's chooser is open (a second open() waits for it to close). */
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    /** @brief The globs of the kinds the library imports, lower case ("*.pdf"). */
    Q_PROPERTY(QStringList documentGlobs READ documentGlobs CONSTANT)
    /** @brief The same globs as one line, for the filter's name ("*.pdf *.md ..."). */
    Q_PROPERTY(QString documentPatterns READ documentPatterns CONSTANT)

public:
    explicit DocumentFilePicker(QObject *parent = nullptr);
    ~DocumentFilePicker() override;

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] static QStringList documentGlobs();
    [[nodiscard]] static QString documentPatterns() { return documentGlobs().join(QLatin1Char(' ')); }

    /**
     * @brief Shows the desktop's chooser over @p item's window, titled @p title, with @p filters
     * (maps of "name" and "globs"; the first one chosen), in @p folder, several files allowed.
     */
    Q_INVOKABLE void open(QQuickItem *item, const QString &title, const QString &acceptLabel, const QVariantList &filters,
                          const QUrl &folder);

    /**
     * @brief The place a path typed into the own dialog's location bar names: a relative path is
     * taken from @p folder, "~" is the home folder.
     */
    Q_INVOKABLE static QUrl locate(const QString &typed, const QUrl &folder);
    /** @brief "file", "folder" or "missing": what is at the local @p place. */
    Q_INVOKABLE static QString kindOf(const QUrl &place);
    /** @brief The path of the local @p place, as the location bar shows it. */
    Q_INVOKABLE static QString pathOf(const QUrl &place) { return place.toLocalFile(); }

Q_SIGNALS:
    void isOpenChanged();
    void filesChosen(const QList<QUrl> &urls);
    void ownDialogNeeded();

private:
    PortalFileChooser *m_portal;
};
