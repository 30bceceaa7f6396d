#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

/**
 * @brief A tracking-pixel server on 127.0.0.1: any connection to it means a program fetched an
 * address named in outside text. It answers every request with a 1×1 GIF, as a real beacon would,
 * and counts connections even when no full request follows (the connection alone tells a stranger
 * that, when and from where something was opened).
 */
class BeaconServer : public QObject
{
    Q_OBJECT

public:
    explicit BeaconServer(QObject *parent = nullptr);

    [[nodiscard]] bool listen();
    /** @brief "http://127.0.0.1:<port>/<name>" */
    [[nodiscard]] QString url(const QString &name) const;
    /** @brief Connections made so far, those still waiting in the listen queue included. */
    [[nodiscard]] int hits();
    /** @brief The request lines ("GET /x HTTP/1.1") that arrived. */
    [[nodiscard]] QList<QByteArray> requestLines() const { return m_requestLines; }

private:
    void accept();

    QTcpServer m_server;
    int m_hits = 0;
    QList<QByteArray> m_requestLines;
};
