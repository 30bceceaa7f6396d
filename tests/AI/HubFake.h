#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

/**
 * @brief A model hub on 127.0.0.1 for download tests: serves files by path, and can answer with
 * an error status, cut the body short of its announced length, leave the length out, or trickle
 * the body slowly so a test can watch progress and cancel.
 */
class HubFake : public QObject
{
    Q_OBJECT

public:
    struct File
    {
        QByteArray body;
        int status = 200;
        bool announceLength = true;
        qint64 cutAfter = -1;      ///< close the connection after this many body bytes
        int chunkSize = 0;         ///< >0: send in chunks of this size ...
        int chunkIntervalMs = 0;   ///< ... this far apart
    };

    explicit HubFake(QObject *parent = nullptr);

    [[nodiscard]] bool listen();
    /** @brief "http://127.0.0.1:<port>/" */
    [[nodiscard]] QString baseUrl() const;
    void setFile(const QByteArray &path, const File &file) { m_files.insert(path, file); }
    [[nodiscard]] const QList<QByteArray> &requestedPaths() const { return m_paths; }
    /** @brief Connections still open (a cancelled download closes its own). */
    [[nodiscard]] int openConnections() const;

private:
    void serve(QTcpSocket *socket, const QByteArray &path);

    QTcpServer m_server;
    QHash<QByteArray, File> m_files;
    QList<QByteArray> m_paths;
    QList<QPointer<QTcpSocket>> m_sockets;
};
