/*
 * Decides by URL scheme whether a request goes on to Qt's own network access or gets a
 * RefusedReply, which is born finished and failed.
 */
#include "LocalOnlyNetworkAccess.h"

#include "AppLogger.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QTimer>

namespace {

/** A reply that has already failed: nothing was sent anywhere. */
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(ContentAccessDenied, QStringLiteral("Only local files may be loaded"));
        setFinished(true);
        // Delayed to the event loop because the caller can connect to the reply only after
        // createRequest() has returned it. With this as context, a reply deleted earlier emits
        // nothing.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    // No data ever comes, so reading reports -1.
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

bool LocalOnlyNetworkAccessManager::isLocal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme.isEmpty() || scheme == QLatin1String("file") || scheme == QLatin1String("qrc") || scheme == QLatin1String("data");
}

QNetworkReply *LocalOnlyNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData)
{
    if (isLocal(request.url()))
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // Only the scheme: the address itself may carry what a tracker wants to learn.
    qCInfo(AppLogger::ui()).noquote() << "Refused to load a" << request.url().scheme() << "URL named in the window's content";
    // The manager becomes the reply's parent, so an undeleted reply goes with it.
    return new RefusedReply(operation, request, this);
}

QNetworkAccessManager *LocalOnlyNetworkAccessFactory::create(QObject *parent)
{
    return new LocalOnlyNetworkAccessManager(parent);
}
