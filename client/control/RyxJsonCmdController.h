#pragma once

#include "RyxJsonCmdType.h"
#include "RyxLogLimit.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class RyxCmdAbstract;

// Keeps the command objects of one connection, one per command type, passes their
// outgoing messages on and routes each incoming message to the object of its type.
// Does not own the command objects.
class RyxJsonCmdController : public QObject
{
    Q_OBJECT
public:
    explicit RyxJsonCmdController(QObject *parent = nullptr);

    // Refused (logged) when an object of the same type is registered already.
    void addNewHandler(RyxCmdAbstract *handler);
    RyxCmdAbstract *findHandler(RyxJsonCmdType type) const;
    // Parses one incoming message and hands its payload to the registered object.
    void handleCmd(const QByteArray &message);

signals:
    void sendRyxCmd(QByteArray ba);

private:
    QList<RyxCmdAbstract *> m_handlers;
    // Messages come from outside: a flood of bad ones must not fill the log.
    RyxLogLimit m_badCommandLog{QStringLiteral("Bad command"), QtCriticalMsg};
    RyxLogLimit m_unknownCommandLog{QStringLiteral("Not found handler for command"), QtWarningMsg};
};
