#pragma once

// Records, in order, the names of the signals an object emits.
#include <QObject>
#include <QStringList>

namespace ryx_test {

struct SignalLog {
    QStringList names;
};

} // namespace ryx_test

// Adds the signal's name to the log each time obj emits it (its arguments are not kept).
#define RYX_RECORD_SIGNAL(log, obj, Class, signal) \
    QObject::connect(&(obj), &Class::signal, [names = &(log).names] { *names << QStringLiteral(#signal); })
