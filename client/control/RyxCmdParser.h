#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;

// Cuts the byte stream of the control socket into messages: every message ends with
// "}\n\n"; the message handed on keeps its closing brace and one line feed.
class RyxCmdParser : public QObject
{
    Q_OBJECT
public:
    // An unterminated rest longer than this is dropped.
    static constexpr int kMaxPendingBytes = 1024 * 1024;

    RyxCmdParser(QTcpSocket *socket, QObject *parent);

    // Bytes received after the last complete message.
    const QByteArray &pending() const { return m_buffer; }

signals:
    void cmdReady(QByteArray ba);

public slots:
    void onCtlReadReady();

private:
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    int m_scanned = 0; // bytes of m_buffer known to hold no terminator start
};
