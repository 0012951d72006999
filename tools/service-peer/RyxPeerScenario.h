#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// A scenario of the service peer, checked and turned into the bytes it sends.
// The JSON form is described in README.md beside this file.
struct RyxPeerStep {
    int delayMs = 0;       // wait before this step, counted from the previous one
    QByteArray bytes;      // what the step writes (may be empty)
    QList<int> splitAt;    // byte offsets at which the bytes are cut into separate writes
    int gapMs = 20;        // pause between two writes of one step
    bool drop = false;     // close the connection once the bytes are out
    QStringList commands;  // command names of the frames, for the log
};

struct RyxPeerRule {
    QString command;       // the request's "command"
    QJsonObject match;     // members the request's payload must have, with these values
    int times = -1;        // how many requests it answers; -1 for any number
    QList<RyxPeerStep> reply;
};

struct RyxPeerScenario {
    QList<RyxPeerRule> rules;
    QList<RyxPeerStep> onConnect;

    // The scenario played when none is given.
    static QJsonObject defaultJson();
    // Checks the JSON form; on a fault returns false and says where in *error.
    static bool fromJson(const QJsonObject &json, RyxPeerScenario *out, QString *error);
    // One frame on the wire: the message in indented form and one more line feed.
    static QByteArray frame(const QJsonObject &message);
};
