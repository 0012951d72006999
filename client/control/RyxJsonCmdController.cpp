/*
 * Relays outgoing messages signal to signal, and parses incoming ones, matches them by command
 * type and hands on the bare payload. Handlers must be registered before their messages arrive,
 * since a message without a handler is dropped.
 */
#include "RyxJsonCmdController.h"

#include "RyxCmdAbstract.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

RyxJsonCmdController::RyxJsonCmdController(QObject *parent)
    : QObject(parent)
{
}

void RyxJsonCmdController::addNewHandler(RyxCmdAbstract *handler)
{
    // The handler is used at once and must not be null. It is never taken off the list, so it must
    // live as long as messages are handled here.
    if (findHandler(handler->cmd())) {
        qCritical() << "Handler for command" << RyxCmdAbstract::commandToString(handler->cmd()) << "already exists";
        return;
    }
    connect(handler, &RyxCmdAbstract::send, this, &RyxJsonCmdController::sendRyxCmd);
    m_handlers.append(handler);
}

RyxCmdAbstract *RyxJsonCmdController::findHandler(RyxJsonCmdType type) const
{
    for (RyxCmdAbstract *handler : m_handlers) {
        if (handler->cmd() == type)
            return handler;
    }
    return nullptr;
}

// Messages that are not valid UTF-8 are read again as Latin-1 text.
static QJsonDocument s_parse(const QByteArray &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    // Only bad UTF-8 earns a second reading; after any other parse error the null document goes
    // back and handleCmd() sees it as empty.
    if (error.error != QJsonParseError::IllegalUTF8String)
        return document;
    QString text = QString::fromUtf8(message.constData());
    // fromUtf8() replaces bad bytes, so the round trip differs. A lone byte E9 is then read as
    // Latin-1 é.
    if (text.toUtf8() != message)
        text = QString::fromLatin1(message.constData());
    return QJsonDocument::fromJson(text.toUtf8());
}

void RyxJsonCmdController::handleCmd(const QByteArray &message)
{
    const QJsonDocument document = s_parse(message);
    if (document.isEmpty()) {
        // The raw bytes may hold a password: only their count is logged.
        if (m_badCommandLog.allow())
            qCritical().noquote() << "Bad command" << QStringLiteral("<%1 bytes>").arg(message.size());
        return;
    }
    const RyxJsonCmdType type = RyxCmdAbstract::getCommand(document);
    if (type == RyxJsonCmdType::NoCommand)
        return;
    RyxCmdAbstract *handler = findHandler(type);
    if (!handler) {
        if (m_unknownCommandLog.allow())
            qWarning() << "Not found handler for command " << document.object().value(QLatin1String("command")).toString();
        return;
    }
    const QJsonObject object = document.object();
    QJsonObject payload;
    // "result" wins when both members are present. With neither, or when the chosen one is not an
    // object, the handler gets an empty payload.
    if (object.contains(QLatin1String("result")))
        payload = object.value(QLatin1String("result")).toObject();
    else if (object.contains(QLatin1String("params")))
        payload = object.value(QLatin1String("params")).toObject();
    // The payload is a local variable: a handler must copy what it needs after this call.
    handler->handle(&payload);
}
