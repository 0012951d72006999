/*
 * Turns a scenario given as JSON into rules and steps whose bytes are ready to write, and rejects
 * a malformed one with the path of its first fault. fromJson() walks downward from rules to reply
 * steps to frames, and the on_connect steps go through the same step code. One Checker is passed
 * through the levels; each level extends the path and returns at the first false. A rule's command
 * travels down as the default name for its reply frames. Frames are encoded during the check, so
 * split offsets are compared with real byte counts.
 */
#include "RyxPeerScenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// Text that does not parse gives an empty object, not an error, so the literal passed in must be
// valid JSON.
QJsonObject s_object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Collects the first fault with the path of the member it concerns.
struct Checker {
    // May be null; the check then still fails, only without a text.
    QString *error;
    bool ok = true;

    // Returns false in every case, so a caller can record the fault and leave in one statement.
    // Later calls keep the first text. The two-argument arg() fills both places in one pass, so a
    // "%2" inside a member name taken from the JSON stays as it is.
    bool fail(const QString &path, const QString &what)
    {
        if (ok && error)
            *error = QStringLiteral("%1: %2").arg(path, what);
        ok = false;
        return false;
    }
    // Catches misspelt members, which would otherwise be ignored and leave a default in force.
    bool onlyKeys(const QJsonObject &object, const QString &path, const QSet<QString> &allowed)
    {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!allowed.contains(it.key()))
                return fail(path + QLatin1Char('.') + it.key(), QStringLiteral("unknown member"));
        }
        return true;
    }
    // An absent member is fine and leaves *out untouched, so the default set in the struct stays.
    bool count(const QJsonObject &object, const QString &key, const QString &path, int min, int *out)
    {
        if (!object.contains(key))
            return true;
        const QJsonValue v = object.value(key);
        // toInt() gives 0 for a number that is not whole or does not fit an int, so comparing it
        // with the double finds both: 1.5 becomes 0 and fails, while 20.0 passes as 20.
        if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < min)
            return fail(path + QLatin1Char('.') + key, QStringLiteral("must be a whole number >= %1").arg(min));
        *out = v.toInt();
        return true;
    }
};

// A frame entry: {"message": {...}}, {"raw": "..."}, or {"command": name, "result"|"params": {...}}.
bool s_frameBytes(Checker &c, const QJsonObject &entry, const QString &path, const QString &defaultCommand,
                  QByteArray *bytes, QStringList *commands)
{
    const bool hasMessage = entry.contains(QLatin1String("message"));
    const bool hasRaw = entry.contains(QLatin1String("raw"));
    const bool hasResult = entry.contains(QLatin1String("result"));
    const bool hasParams = entry.contains(QLatin1String("params"));
    // More than one content member would leave it unclear which to send. Having none is allowed
    // and handled at the end of the chain below.
    if (int(hasMessage) + int(hasRaw) + int(hasResult) + int(hasParams) > 1)
        return c.fail(path, QStringLiteral("give one of \"message\", \"raw\", \"result\", \"params\""));
    // Raw text is added as UTF-8 without the line feeds of frame(), so broken or partial frames
    // can be sent. It adds no name to commands.
    if (hasRaw) {
        if (!entry.value(QLatin1String("raw")).isString())
            return c.fail(path + QStringLiteral(".raw"), QStringLiteral("must be a text"));
        *bytes += entry.value(QLatin1String("raw")).toString().toUtf8();
        return true;
    }
    QJsonObject message;
    if (hasMessage) {
        if (!entry.value(QLatin1String("message")).isObject())
            return c.fail(path + QStringLiteral(".message"), QStringLiteral("must be an object"));
        // A whole message is sent as given: the default command is not filled in, and a missing
        // one is logged as an empty name.
        message = entry.value(QLatin1String("message")).toObject();
    } else if (hasResult || hasParams) {
        const QString key = hasResult ? QStringLiteral("result") : QStringLiteral("params");
        if (!entry.value(key).isObject())
            return c.fail(path + QLatin1Char('.') + key, QStringLiteral("must be an object"));
        const QJsonValue command = entry.value(QLatin1String("command"));
        if (!command.isUndefined() && !command.isString())
            return c.fail(path + QStringLiteral(".command"), QStringLiteral("must be a text"));
        // The default applies only when the member is absent. An empty text given here does not
        // fall back to it and is refused below.
        const QString name = command.isString() ? command.toString() : defaultCommand;
        if (name.isEmpty())
            return c.fail(path, QStringLiteral("needs a \"command\""));
        message.insert(QStringLiteral("command"), name);
        message.insert(key, entry.value(key));
    } else {
        // Lets a step consist of just a delay or a drop, such as {"drop": true}.
        return true; // nothing to send
    }
    *bytes += RyxPeerScenario::frame(message);
    commands->append(message.value(QLatin1String("command")).toString());
    return true;
}

bool s_step(Checker &c, const QJsonValue &value, const QString &path, const QString &defaultCommand, RyxPeerStep *step)
{
    if (!value.isObject())
        return c.fail(path, QStringLiteral("must be an object"));
    const QJsonObject json = value.toObject();
    if (!c.onlyKeys(json, path,
                    {QStringLiteral("delay_ms"), QStringLiteral("command"), QStringLiteral("result"), QStringLiteral("params"),
                     QStringLiteral("message"), QStringLiteral("raw"), QStringLiteral("frames"), QStringLiteral("split_at"),
                     QStringLiteral("gap_ms"), QStringLiteral("drop")}))
        return false;
    if (!c.count(json, QStringLiteral("delay_ms"), path, 0, &step->delayMs) ||
        !c.count(json, QStringLiteral("gap_ms"), path, 0, &step->gapMs))
        return false;
    if (json.contains(QLatin1String("frames"))) {
        const QJsonValue frames = json.value(QLatin1String("frames"));
        if (!frames.isArray())
            return c.fail(path + QStringLiteral(".frames"), QStringLiteral("must be an array"));
        // With "frames" the content belongs in the entries; only "command" may stay on the step,
        // as their shared default.
        for (const QString &key : {QStringLiteral("message"), QStringLiteral("raw"), QStringLiteral("result"), QStringLiteral("params")}) {
            if (json.contains(key))
                return c.fail(path, QStringLiteral("give \"frames\" or \"%1\", not both").arg(key));
        }
        const QJsonArray list = frames.toArray();
        for (int i = 0; i < list.size(); i++) {
            const QString at = QStringLiteral("%1.frames[%2]").arg(path).arg(i);
            if (!list.at(i).isObject())
                return c.fail(at, QStringLiteral("must be an object"));
            const QJsonObject entry = list.at(i).toObject();
            if (!c.onlyKeys(entry, at, {QStringLiteral("command"), QStringLiteral("result"), QStringLiteral("params"),
                                       QStringLiteral("message"), QStringLiteral("raw")}))
                return false;
            // The step's "command" names the frames that give none.
            if (!s_frameBytes(c, entry, at, json.value(QLatin1String("command")).toString(defaultCommand), &step->bytes,
                              &step->commands))
                return false;
        }
    } else if (!s_frameBytes(c, json, path, defaultCommand, &step->bytes, &step->commands)) {
        return false;
    }
    // Must come after the frames are encoded, because the offsets are checked against the finished
    // bytes of the whole step, not of one frame.
    if (json.contains(QLatin1String("split_at"))) {
        const QJsonValue split = json.value(QLatin1String("split_at"));
        if (!split.isArray())
            return c.fail(path + QStringLiteral(".split_at"), QStringLiteral("must be an array"));
        // Starting at 0 and requiring a rise keeps every piece non-empty. For a raw text "abcdef"
        // (6 bytes), [2, 4] passes, while [0], [4, 4] and [6] fail. Offsets count UTF-8 bytes, not
        // characters.
        int last = 0;
        for (const QJsonValue &v : split.toArray()) {
            // A fraction becomes -1 and so fails the comparison with last.
            const int offset = v.toInt(-1);
            if (!v.isDouble() || offset <= last || offset >= step->bytes.size())
                return c.fail(path + QStringLiteral(".split_at"),
                              QStringLiteral("offsets must rise and lie inside the %1 bytes of the step").arg(step->bytes.size()));
            step->splitAt.append(offset);
            last = offset;
        }
    }
    if (json.contains(QLatin1String("drop"))) {
        if (!json.value(QLatin1String("drop")).isBool())
            return c.fail(path + QStringLiteral(".drop"), QStringLiteral("must be true or false"));
        step->drop = json.value(QLatin1String("drop")).toBool();
    }
    return true;
}

bool s_steps(Checker &c, const QJsonValue &value, const QString &path, const QString &defaultCommand, QList<RyxPeerStep> *out)
{
    // Absent means no steps. A JSON null is not undefined and fails the array test below.
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return c.fail(path, QStringLiteral("must be an array of steps"));
    const QJsonArray list = value.toArray();
    for (int i = 0; i < list.size(); i++) {
        RyxPeerStep step;
        if (!s_step(c, list.at(i), QStringLiteral("%1[%2]").arg(path).arg(i), defaultCommand, &step))
            return false;
        out->append(step);
    }
    return true;
}

bool s_rule(Checker &c, const QJsonValue &value, const QString &path, RyxPeerRule *rule)
{
    if (!value.isObject())
        return c.fail(path, QStringLiteral("must be an object"));
    const QJsonObject json = value.toObject();
    if (!c.onlyKeys(json, path, {QStringLiteral("command"), QStringLiteral("match"), QStringLiteral("times"), QStringLiteral("reply")}))
        return false;
    if (!json.value(QLatin1String("command")).isString())
        return c.fail(path + QStringLiteral(".command"), QStringLiteral("a text is required"));
    // Set before the reply is read, since it is passed to s_steps() as the default command.
    rule->command = json.value(QLatin1String("command")).toString();
    if (json.contains(QLatin1String("match"))) {
        if (!json.value(QLatin1String("match")).isObject())
            return c.fail(path + QStringLiteral(".match"), QStringLiteral("must be an object"));
        rule->match = json.value(QLatin1String("match")).toObject();
    }
    // The minimum of 1 means that "no limit" (-1) can only be had by leaving "times" out.
    if (!c.count(json, QStringLiteral("times"), path, 1, &rule->times))
        return false;
    return s_steps(c, json.value(QLatin1String("reply")), path + QStringLiteral(".reply"), rule->command, &rule->reply);
}

} // namespace

QJsonObject RyxPeerScenario::defaultJson()
{
    // The first reply takes its command from its rule. The second must name "get states" itself,
    // or its frame would go out as "connection".
    return s_object(R"({
        "rules": [
            {"command": "get states",
             "reply": [{"result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}}}]},
            {"command": "connection", "match": {"action": "Disconnect"},
             "reply": [{"command": "get states",
                        "result": {"states": {"session": "false", "stream": "false", "tunnel": "false"}}}]}
        ]
    })");
}

bool RyxPeerScenario::fromJson(const QJsonObject &json, RyxPeerScenario *out, QString *error)
{
    Checker c{error};
    // Filled locally and copied to *out only at the end, so a failed check leaves the caller's
    // scenario unchanged even when earlier rules were already read.
    RyxPeerScenario scenario;
    if (!c.onlyKeys(json, QStringLiteral("scenario"), {QStringLiteral("rules"), QStringLiteral("on_connect")}))
        return false;
    const QJsonValue rules = json.value(QLatin1String("rules"));
    if (!rules.isUndefined() && !rules.isArray())
        return c.fail(QStringLiteral("scenario.rules"), QStringLiteral("must be an array"));
    // An absent "rules" gives an empty array here, so the loop is skipped; {} is a valid scenario
    // without rules.
    const QJsonArray list = rules.toArray();
    for (int i = 0; i < list.size(); i++) {
        RyxPeerRule rule;
        if (!s_rule(c, list.at(i), QStringLiteral("scenario.rules[%1]").arg(i), &rule))
            return false;
        scenario.rules.append(rule);
    }
    // No request precedes these steps, so there is no default command: a "result" or "params"
    // frame must get its name from its entry or its step.
    if (!s_steps(c, json.value(QLatin1String("on_connect")), QStringLiteral("scenario.on_connect"), QString(), &scenario.onConnect))
        return false;
    *out = scenario;
    return true;
}

QByteArray RyxPeerScenario::frame(const QJsonObject &message)
{
    // The indented form already ends in a line feed, so the extra one makes an empty line after
    // the message. {"command": "x"} becomes 24 bytes, the last two being line feeds. Changing the
    // form shifts the offsets that "split_at" refers to.
    return QJsonDocument(message).toJson(QJsonDocument::Indented) + '\n';
}
