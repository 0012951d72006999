#pragma once

#include "RyxJsonCmdType.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

// Common base of every command object: one command type, one direction, and the
// building of one outgoing control message.
class RyxCmdAbstract : public QObject
{
    Q_OBJECT
public:
    enum Direction {
        ClientSide = 0,  // payload under "params"
        ServiceSide = 1, // payload under "result"
    };

    RyxCmdAbstract(Direction direction, RyxJsonCmdType type, QObject *parent = nullptr);

    // Wire names of the command types. Complete before its first use, including
    // uses while static objects are being initialised.
    static const QMap<RyxJsonCmdType, QString> &cmdString();
    // Throws std::runtime_error for a type without a wire name.
    static QString commandToString(RyxJsonCmdType type);
    // RyxJsonCmdType::Unknown for a name that is not in the table.
    static RyxJsonCmdType stringToCommand(const QString &name);
    // RyxJsonCmdType::NoCommand (logged) when the object has no "command" member.
    static RyxJsonCmdType getCommand(const QJsonDocument &document);

    // A copy of the object in which every member named "password", at any depth,
    // reads "***": the form in which payloads are written to the log.
    static QJsonObject maskedForLog(const QJsonObject &object);

    Direction direction() const { return m_direction; }

    virtual RyxJsonCmdType cmd() const;
    virtual void handle(const QJsonObject *payload) = 0;
    // Builds {"command": name[, "params"|"result": payload]} in indented form and emits send().
    virtual void sendCmd(const QJsonObject *payload = nullptr);

signals:
    void send(QByteArray ba);

private:
    const Direction m_direction;
    const RyxJsonCmdType m_commandType;
};
