#include "RyxSettingsGuard.h"
#include "ryx_common_utils.h"

#include <QTextCodec>
#include <QtEndian>

#include <cstdint>

namespace RyxSettingsGuard {

namespace {

// Line splitting and unescaping follow Qt's INI reader character for character, so that the
// values checked here are the values Qt would decode.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line from dataPos: its start, length and the position of its first '=' outside
// quotes (-1 when none). Quoted text and backslash-escaped line ends continue the line.
bool readLine(const QByteArray &data, int &dataPos, int &lineStart, int &lineLen, int &equalsPos)
{
    const int dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && isSpace(data.at(lineStart)))
        ++lineStart;
    int i = lineStart;
    while (i < dataLen) {
        char ch = data.at(i);
        while (!isSpecial(ch)) {
            if (++i == dataLen)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < dataLen) {
                const char escaped = data.at(i++);
                if (i < dataLen) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < dataLen && (ch = data.at(i)) != '\n' && ch != '\r')
                    ++i;
                while (i < dataLen && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    dataPos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

QString unescapedKey(const QByteArray &key, int from, int to)
{
    QString result;
    int i = from;
    while (i < to) {
        const char ch = key.at(i);
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            result += QLatin1Char(ch);
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (key.at(first) == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = first + digits <= to;
        const int code = ok ? key.mid(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(static_cast<ushort>(code));
        i = first + digits;
    }
    return result;
}

void chopTrailingSpaces(QString &text, int limit)
{
    int n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

// The value's text, as one entry or as the entries of a comma-separated list. Raw bytes are
// decoded one stretch at a time, between escapes, quotes and commas, as Qt does.
QStringList unescapedValue(const QByteArray &str, int from, int to, QTextCodec *codec)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringList list;
    QString current;
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    bool chopAtEnd = true; // a backslash that ends the value keeps the spaces before it
    int i = from;
    int chopLimit = 0;
    const auto skipSpaces = [&] {
        while (i < to && (str.at(i) == ' ' || str.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    chopLimit = 0;
    while (i < to) {
        const char ch = str.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= to) {
                chopAtEnd = false;
                break;
            }
            const char e = str.at(i++);
            bool simple = false;
            for (const auto &code : escapes)
                if (e == code[0]) {
                    current += QLatin1Char(code[1]);
                    simple = true;
                    break;
                }
            if (simple) {
                chopLimit = current.size();
                continue;
            }
            if ((e == 'x' && i < to && ryx_hex_digit_value(str.at(i)) >= 0) || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                uint value = hex ? 0 : uint(e - '0');
                while (i < to) {
                    const int d = hex ? ryx_hex_digit_value(str.at(i)) : (str.at(i) >= '0' && str.at(i) <= '7' ? str.at(i) - '0' : -1);
                    if (d < 0)
                        break;
                    value = (value << (hex ? 4 : 3)) + uint(d);
                    ++i;
                }
                current += QChar(static_cast<ushort>(value));
                chopLimit = current.size();
                continue;
            }
            if ((e == '\n' || e == '\r') && i < to) {
                const char next = str.at(i);
                if ((next == '\n' || next == '\r') && next != e)
                    ++i;
            }
            chopLimit = current.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = current.size();
            }
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(current, chopLimit);
            isList = true;
            list << current;
            current.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            int j = i + 1;
            while (j < to && str.at(j) != '\\' && str.at(j) != '"' && str.at(j) != ',')
                ++j;
            current += codec ? codec->toUnicode(str.constData() + i, j - i)
                             : QString::fromLatin1(str.constData() + i, j - i);
            i = j;
        }
    }
    if (!quoted && chopAtEnd)
        chopTrailingSpaces(current, chopLimit);
    list << current;
    Q_UNUSED(isList)
    return list;
}

// A bounded reader over a data stream: every read checks what is left first.
class StreamCheck
{
public:
    StreamCheck(const QByteArray &bytes, bool qt4)
        : m_p(reinterpret_cast<const uchar *>(bytes.constData())), m_left(size_t(bytes.size())), m_qt4(qt4)
    {
    }

    bool variant(int depth)
    {
        uint32_t type = 0;
        if (depth > kMaxDepth || !u32(type) || (!m_qt4 && !skip(1)))
            return false;
        if (m_qt4 && type >= 128)
            type -= 97; // the extended core types of Qt 4 streams
        switch (type) {
        case 0: // invalid, followed by an empty text in Qt 4 streams
            return !m_qt4 || text();
        case 8:  // map
        case 28: // hash
            return entries(8, [&] { return text() && variant(depth + 1); });
        case 9: // list
            return entries(4, [&] { return variant(depth + 1); });
        case 10: // text
        case 18: // locale, by its name
            return text();
        case 11: // text list
            return entries(4, [&] { return text(); });
        case 12: // byte array
        case 17: // URL, as its UTF-8 bytes
        case 46: // JSON object, array and document travel as their compact text
        case 47:
        case 48:
            return bytes();
        case 13:
            return bitArray();
        case 49: // byte array list
            return entries(4, [&] { return bytes(); });
        case 51: // null
            return true;
        case 64: // font: family, point size, pixel size, hint, strategy, character set, weight, bits
            return text() && skip(17);
        case 127: // a type named by the stream: Qt writes some of its own types so
            return namedType();
        default:
            return skip(fixedSize(type));
        }
    }

    // A date-time variant as Qt reads "@DateTime(" (stream version 5.6): a date, a time or a
    // date-time with its spec byte. Qt reads an offset's 4 bytes after the byte 2 alone, and a
    // zone by its name after the byte 3 alone; every other byte it shifts into the value's
    // status flags, where only its low two bits remain the time spec: those of 3 make a zone
    // date-time without a zone, which crashes Qt when it writes the value again. Every byte Qt
    // takes as a zone is refused. Qt reads no further, so what follows is left unread: a
    // program that saves through a UTF-8 codec writes these bytes (unlike "@Variant(") through
    // it, and Qt here, reading Latin-1, takes a wrong date from the head of a longer stream.
    bool dateTime()
    {
        uint32_t type = 0;
        if (!u32(type) || !skip(1))
            return false;
        if (type == 14)
            return skip(8);
        if (type == 15)
            return skip(4);
        if (type != 16 || !skip(12) || m_left < 1)
            return false;
        const uchar spec = *m_p;
        return skip(1) && (spec & 3) != 3 && (spec != 2 || skip(4));
    }

    bool atEnd() const { return m_left == 0; }

private:
    static constexpr int kMaxDepth = 8;
    static constexpr size_t kRefused = ~size_t(0);

    // The stream size of the types whose Qt 4.0 form has one size, or kRefused.
    static size_t fixedSize(uint32_t type)
    {
        switch (type) {
        case 1:  // bool
        case 34: // char
        case 37: // unsigned char
        case 40: // signed char
            return 1;
        case 7:  // character
        case 33: // short
        case 36: // unsigned short
            return 2;
        case 2:  // int
        case 3:  // unsigned int
        case 14: // date (Julian day)
        case 15: // time (milliseconds)
        case 38: // float
            return 4;
        case 4:  // long long
        case 5:  // unsigned long long
        case 6:  // double
        case 21: // size
        case 25: // point
        case 32: // long, as 64 bits
        case 35: // unsigned long, as 64 bits
            return 8;
        case 16: // date-time: date, time and a spec byte
            return 9;
        case 67: // colour: spec and five 16-bit parts
            return 11;
        case 19: // rectangle
        case 22: // size of doubles
        case 23: // line
        case 26: // point of doubles
        case 30: // UUID
            return 16;
        case 20: // rectangle of doubles
        case 24: // line of doubles
            return 32;
        default:
            return kRefused;
        }
    }

    // A bit count, then its bits in whole bytes. Qt's own sum wraps past 2^32 - 8 bits.
    bool bitArray()
    {
        uint32_t bits = 0;
        return u32(bits) && bits <= 0xfffffff8u && skip((uint64_t(bits) + 7) / 8);
    }

    // Qt's type name (read as a C text) and that type's value, for the types of Qt's own
    // that it writes by name; every other name is a type this process may not know.
    bool namedType()
    {
        uint32_t n = 0;
        if (!u32(n) || n == 0xffffffffu || n > m_left)
            return false;
        const QByteArray name(reinterpret_cast<const char *>(m_p), int(qstrnlen(reinterpret_cast<const char *>(m_p), n)));
        m_p += n;
        m_left -= n;
        return name == "QUuid" && skip(16);
    }

    bool skip(uint64_t n)
    {
        if (n > m_left)
            return false;
        m_p += n;
        m_left -= n;
        return true;
    }
    bool u32(uint32_t &value)
    {
        if (m_left < 4)
            return false;
        value = qFromBigEndian<quint32>(m_p);
        return skip(4);
    }
    bool sized(bool even)
    {
        uint32_t n = 0;
        if (!u32(n))
            return false;
        if (n == 0xffffffffu)
            return true;
        return (!even || n % 2 == 0) && skip(n);
    }
    bool text() { return sized(true); }
    bool bytes() { return sized(false); }
    // A count, then that many entries, each at least `minSize` bytes long.
    template <typename F> bool entries(size_t minSize, F entry)
    {
        uint32_t n = 0;
        if (!u32(n) || n > m_left / minSize)
            return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!entry())
                return false;
        return true;
    }

    const uchar *m_p;
    size_t m_left;
    bool m_qt4;
};

bool streamIsSafe(const QByteArray &stream, bool dateTime)
{
    StreamCheck check(stream, !dateTime);
    return dateTime ? check.dateTime() : check.variant(0) && check.atEnd();
}

} // namespace

void forEachValue(const QByteArray &ini, QTextCodec *codec, const std::function<bool(const Value &)> &visit)
{
    QString section;
    int dataPos = 0;
    const bool marked = ini.startsWith("\xef\xbb\xbf");
    if (marked) {
        codec = QTextCodec::codecForName("UTF-8");
        dataPos = 3;
    }
    int lineStart = 0, lineLen = 0, equalsPos = -1;
    bool first = true;
    while (readLine(ini, dataPos, lineStart, lineLen, equalsPos)) {
        // Qt finds the sections past the mark, but reads the lines before the first one from
        // the file's start: there the mark begins the first line, and its key.
        if (first && marked && ini.at(lineStart) != '[') {
            dataPos = 0;
            readLine(ini, dataPos, lineStart, lineLen, equalsPos);
        }
        first = false;
        if (ini.at(lineStart) == '[') {
            const int close = ini.indexOf(']', lineStart);
            const int end = close == -1 || close >= lineStart + lineLen ? lineStart + lineLen : close;
            const QByteArray name = ini.mid(lineStart + 1, end - lineStart - 1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            else
                section = unescapedKey(name, 0, name.size()) + QLatin1Char('/');
            continue;
        }
        if (equalsPos == -1)
            continue;
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (ini.at(keyEnd - 1) == ' ' || ini.at(keyEnd - 1) == '\t'))
            --keyEnd;
        Value value;
        value.name = section + unescapedKey(ini, lineStart, keyEnd);
        value.from = qMax(lineStart, marked ? 3 : 0); // a mended file keeps its mark
        value.to = lineStart + lineLen;
        value.strings = unescapedValue(ini, equalsPos + 1, lineStart + lineLen, codec);
        if (!visit(value))
            return;
    }
}

QVector<Value> values(const QByteArray &ini, QTextCodec *codec)
{
    QVector<Value> found;
    forEachValue(ini, codec, [&found](const Value &value) {
        found << value;
        return true;
    });
    return found;
}

bool variantIsSafe(const QByteArray &stream)
{
    return streamIsSafe(stream, false);
}

bool valueIsSafe(const Value &value, bool textOnly)
{
    static const QLatin1String variant("@Variant("), dateTime("@DateTime(");
    for (const QString &s : value.strings) {
        if (!s.endsWith(QLatin1Char(')')))
            continue;
        const bool isVariant = s.startsWith(variant);
        const bool isDateTime = s.startsWith(dateTime);
        if (!isVariant && !isDateTime)
            continue;
        if (textOnly)
            return false;
        // Qt decodes everything after the opening bracket; the closing one is left over.
        const int offset = isVariant ? variant.size() : dateTime.size();
        if (!streamIsSafe(s.mid(offset, s.size() - offset - 1).toLatin1(), isDateTime))
            return false;
    }
    return true;
}

} // namespace RyxSettingsGuard
