#include "RyxCmdParser.h"

#include <QDebug>
#include <QList>
#include <QTcpSocket>

static const QByteArray s_terminator = QByteArrayLiteral("}\n\n");

RyxCmdParser::RyxCmdParser(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    connect(m_socket, &QTcpSocket::readyRead, this, &RyxCmdParser::onCtlReadReady);
    qDebug() << "RyxCmdParser initialized with socket" << m_socket;
}

void RyxCmdParser::onCtlReadReady()
{
    m_buffer.append(m_socket->readAll());
    QList<QByteArray> messages;
    int start = 0;
    int end;
    // A terminator may straddle two reads, so the scan resumes just before the old end.
    while ((end = m_buffer.indexOf(s_terminator, qMax(start, m_scanned))) >= 0) {
        messages.append(m_buffer.mid(start, end - start + 2));
        start = end + s_terminator.size();
    }
    m_buffer.remove(0, start);
    m_scanned = qMax(0, m_buffer.size() - (s_terminator.size() - 1));
    if (m_buffer.size() > kMaxPendingBytes) {
        // The content may hold a password: only its size is logged.
        qWarning().noquote() << QStringLiteral("Buffer is full. All data is dropped. Buffer content: <%1 bytes>").arg(m_buffer.size());
        m_buffer.clear();
        m_scanned = 0;
    }
    // Emitted once the buffer is consistent, so a receiver may do anything.
    for (const QByteArray &message : qAsConst(messages))
        emit cmdReady(message);
}
