#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QTextCodec;

// Checks the raw text of an INI settings file before Qt reads it. Qt turns every value that
// reads "@Variant(...)" into a data-stream decode whose counts it trusts (a list claiming 2^31
// entries asks for the whole allocation, a deep nesting exhausts the stack), and it decodes a
// whole section at the first look-up of any of its names. The scan splits lines and unescapes
// values the way Qt's INI reader does and finds the values that must never reach that decode.
namespace RyxSettingsGuard {

struct Value {
    QString name;        // as Qt names it: "section/key", or "key" in [General]
    int from = 0;        // the line's bytes in the file, [from, to)
    int to = 0;
    QStringList strings; // the unescaped value (one entry, or the entries of a list)
};

// Every value line of the file, in file order. The raw bytes of values are decoded with
// `codec`, as Qt decodes them with its INI codec (QSettings::iniCodec(), which a mark in any
// file of the settings object sets), or as Latin-1 without one; a UTF-8 mark that leads this
// file switches to UTF-8 as it does for Qt.
QVector<Value> values(const QByteArray &ini, QTextCodec *codec = nullptr);
// The same values one at a time, holding one value at a time; `visit` returns false to stop.
void forEachValue(const QByteArray &ini, QTextCodec *codec, const std::function<bool(const Value &)> &visit);

// Whether a data-stream QVariant (the bytes between "@Variant(" and ")", stream version
// Qt 4.0 as QSettings writes them) holds only types whose form is of one size (numbers,
// characters, dates and times, colours, geometry, UUIDs) or made of lengths that fit in the
// bytes left (texts, byte arrays, URLs, locales, fonts, bit arrays, JSON, and lists, maps and
// hashes of those, nested at most a few levels). Qt's reader allocates for a count before the
// bytes are there, nests without bound and builds types by name: those are refused.
bool variantIsSafe(const QByteArray &stream);

// Whether the value may be handed to Qt: no entry is a "@Variant(" form that is unsafe, and
// none is one at all when `textOnly` (a value that is read as text or bytes).
bool valueIsSafe(const Value &value, bool textOnly);

} // namespace RyxSettingsGuard
