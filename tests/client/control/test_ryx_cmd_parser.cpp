// Stream splitter: messages cut at "}\n\n" from bytes fed through a real loopback socket.
#include "RyxCmdParser.h"
#include "log_capture.h"
#include "qt_print.h"
#include "socket_pair.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using ryx_test::LogCapture;
using ryx_test::SocketPair;
using ryx_test::waitFor;

namespace {

// A parser on the reading end of a socket pair; feed() writes one chunk and waits
// until the parser has taken it in, so every chunk is one read.
struct Parser : testing::Test {
    SocketPair pair;
    RyxCmdParser parser{&pair.client, nullptr};
    QSignalSpy ready{&parser, &RyxCmdParser::cmdReady};
    qint64 dropped = 0; // bytes dropped by the cap

    void SetUp() override { ASSERT_TRUE(pair.ok()); }
    void feed(const QByteArray &chunk)
    {
        const qint64 before = received();
        pair.peer->write(chunk);
        pair.peer->flush();
        ASSERT_TRUE(waitFor([&] { return received() - before >= chunk.size(); }))
            << "fed " << chunk.size() << " got " << received() - before;
    }
    // Bytes the parser has consumed: delivered messages with their terminators, plus the rest.
    qint64 received() const
    {
        qint64 n = parser.pending().size() + dropped;
        for (const QList<QVariant> &args : ready)
            n += args.at(0).toByteArray().size() + 1;
        return n;
    }
    QList<QByteArray> messages() const
    {
        QList<QByteArray> out;
        for (const QList<QVariant> &args : ready)
            out << args.at(0).toByteArray();
        return out;
    }
};

} // namespace

TEST_F(Parser, ChunkingsDeliverEachMessageOnceInOrder)
{
    const QByteArray a = "{\n    \"command\": \"a\"\n}\n\n";
    const QByteArray b = "{\n    \"command\": \"b\",\n    \"result\": {\n    }\n}\n\n";
    const struct {
        const char *name;
        std::vector<QByteArray> chunks;
        std::vector<int> deliveredAfter; // messages delivered after each chunk
    } rows[] = {
        {"one frame in one read", {a}, {1}},
        {"two frames in one read", {a + b}, {2}},
        {"one frame over three reads", {a.left(5), a.mid(5, 10), a.mid(15)}, {0, 0, 1}},
        {"terminator split after brace and first line feed", {a.left(a.size() - 1), "\n"}, {0, 1}},
        {"terminator split after the brace", {a.left(a.size() - 2), "\n\n"}, {0, 1}},
        {"frame and start of the next", {a + b.left(7), b.mid(7)}, {1, 2}},
        {"byte by byte over the terminator", {a.left(a.size() - 3), "}", "\n", "\n"}, {0, 0, 0, 1}},
        {"frame and a rest ending in part of a terminator", {a + b.left(b.size() - 1), "\n"}, {1, 2}},
        {"frame and a rest ending in a brace", {a + b.left(b.size() - 2), "\n\n"}, {1, 2}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ready.clear();
        for (size_t i = 0; i < row.chunks.size(); i++) {
            feed(row.chunks[i]);
            EXPECT_EQ(ready.count(), row.deliveredAfter[i]) << "after chunk " << i;
        }
        const QByteArray all = [&] {
            QByteArray s;
            for (const QByteArray &c : row.chunks)
                s += c;
            return s;
        }();
        QByteArray expected;
        for (const QByteArray &m : messages())
            expected += m + "\n";
        EXPECT_EQ(expected, all);
        EXPECT_TRUE(parser.pending().isEmpty());
        for (const QByteArray &m : messages())
            EXPECT_TRUE(m.endsWith("}\n")) << m.constData();
    }
}

TEST_F(Parser, LineFeedsInsideAMessageDoNotEndIt)
{
    // "}\n" followed by blanks, as inside an indented object, is no terminator.
    const QByteArray message = "{\n    \"result\": {\n        \"x\": {\n        }\n    }\n}\n";
    feed(message + "\n");
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(messages().at(0), message);
}

TEST_F(Parser, RestOfExactlyTheCapIsKept)
{
    LogCapture log;
    const QByteArray rest(RyxCmdParser::kMaxPendingBytes, 'x');
    feed(rest);
    EXPECT_EQ(parser.pending().size(), RyxCmdParser::kMaxPendingBytes);
    EXPECT_TRUE(log.lines(QStringLiteral("WRN")).isEmpty());
    // The kept rest still ends in a message once the terminator comes.
    feed("}\n\n");
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(messages().at(0).size(), RyxCmdParser::kMaxPendingBytes + 2);
}

TEST_F(Parser, RestOverTheCapIsDroppedWithItsSizeOnly)
{
    LogCapture log;
    const QByteArray rest = "{\"password\": \"hunter2\"" + QByteArray(RyxCmdParser::kMaxPendingBytes + 1 - 22, 'x');
    ASSERT_EQ(rest.size(), RyxCmdParser::kMaxPendingBytes + 1);
    pair.peer->write(rest);
    ASSERT_TRUE(waitFor([&] { return log.indexOf(QStringLiteral("Buffer is full")) >= 0; }));
    EXPECT_EQ(log.lines(QStringLiteral("WRN")),
              QStringList{QStringLiteral("[WRN] [] Buffer is full. All data is dropped. Buffer content: <1048577 bytes>")});
    EXPECT_TRUE(parser.pending().isEmpty());
    // The stream goes on after the drop.
    dropped = rest.size();
    feed("{\n}\n\n");
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(messages().at(0), QByteArray("{\n}\n"));
}
