#pragma once

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

/**
 * @brief The QML engines' network access: local files and resources only. Any other URL (http,
 * https, ftp, to any host, 127.0.0.1 included) is refused with ContentAccessDenied and nothing is
 * sent, so an image or style named in outside text (a calendar title, a transcript, a language
 * model's Markdown) can never tell anyone that, when or where it was shown.
 */
class LocalOnlyNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    using QNetworkAccessManager::QNetworkAccessManager;

    /** @brief "file", "qrc" and "data" URLs (and relative ones, which QML resolves locally). */
    [[nodiscard]] static bool isLocal(const QUrl &url);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override;
};

/** @brief Makes a LocalOnlyNetworkAccessManager for every thread of a QML engine. */
class LocalOnlyNetworkAccessFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};
