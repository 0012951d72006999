/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the global
 * namespace, beside the Qt types, and not move into ryx_test.
 */
#pragma once

// Readable GoogleTest output for Qt texts and byte arrays.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"' << b.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << "{";
    for (const QString &s : list)
        *os << "\n  \"" << s.toStdString() << '"';
    *os << " }";
}
