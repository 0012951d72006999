// Node order record: field ids and aliases, JSON, stream and debug forms.
#include "RyxNodeOrderInfo.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "json_object.h"

namespace {

// Gives ids 1 (direction) to 12 (version) the distinct texts "v1" to "v12", so a value that lands
// in the wrong field shows which id it came from.
RyxNodeOrderInfo filledOrder()
{
    RyxNodeOrderInfo info;
    for (int id = RyxNodeOrderInfo::Direction; id <= RyxNodeOrderInfo::Version; id++)
        info.setValue(RyxNodeOrderInfo::FieldId(id), QStringLiteral("v%1").arg(id));
    return info;
}

} // namespace

TEST(NodeOrderInfo, SnakeCaseAliasSetsItsCamelCaseField)
{
    // Each row is parsed into a fresh record, so no case can pass on text left by the one before.
    struct Case {
        const char *json;
        RyxNodeOrderInfo::FieldId id;
        const char *expected;
    } cases[] = {
        {R"({"node_addr":"a"})", RyxNodeOrderInfo::NodeAddress, "a"},
        {R"({"node_location":"l"})", RyxNodeOrderInfo::NodeLocation, "l"},
        {R"({"price_unit":"DAY"})", RyxNodeOrderInfo::PriceUnit, "DAY"},
        {R"({"srv_uid":"7"})", RyxNodeOrderInfo::SrvUid, "7"},
        {R"({"tx_cond_hash":"h"})", RyxNodeOrderInfo::TxCondHash, "h"},
        // Both forms: the snake_case key sorts after its twin and wins.
        {R"({"nodeAddress":"camel","node_addr":"snake"})", RyxNodeOrderInfo::NodeAddress, "snake"},
        {R"({"priceUnit":"camel","price_unit":"snake"})", RyxNodeOrderInfo::PriceUnit, "snake"},
    };
    for (const Case &c : cases) {
        RyxNodeOrderInfo info;
        info.fromJson(ryx_test::parseObject(c.json));
        EXPECT_EQ(info.value(c.id), QString::fromUtf8(c.expected)) << c.json;
        // The reverse lookup turns the id into its camelCase key, which checks that the alias is
        // not written back in snake_case. A Price row would not work here: the table calls that
        // field "price", while the JSON form writes "price_coins".
        EXPECT_EQ(info.toJsonObject().value(QString::fromUtf8(RyxNodeOrderInfo::fields().key(c.id))).toString(),
                  QString::fromUtf8(c.expected))
            << c.json;
    }
}

TEST(NodeOrderInfo, NonStringMemberSetsEmptyText)
{
    RyxNodeOrderInfo info = filledOrder();
    // Number, object, bool and null each replace the old text (v7, v2, v11, v3) with an empty one.
    // A key that is present but is not a string therefore clears its field.
    info.fromJson(ryx_test::parseObject(R"({"price":12,"ext":{"a":"b"},"units":true,"hash":null})"));
    EXPECT_TRUE(info.price().isEmpty());
    EXPECT_TRUE(info.ext().isEmpty());
    EXPECT_TRUE(info.units().isEmpty());
    EXPECT_TRUE(info.hash().isEmpty());
    EXPECT_EQ(info.version(), QStringLiteral("v12")); // absent keys keep their text
}

TEST(NodeOrderInfo, UnknownIdAndNameReadEmptyAndSetNothing)
{
    RyxNodeOrderInfo info = filledOrder();
    // This copy is the reference for all four refused writes below. Comparing the JSON forms
    // covers the twelve fields at once.
    const RyxNodeOrderInfo before = info;
    info.setValue(RyxNodeOrderInfo::Invalid, QStringLiteral("x"));
    info.setValue(RyxNodeOrderInfo::FieldId(18), QStringLiteral("x"));
    info.setValue(QByteArray("priceunit"), QStringLiteral("x")); // keys are case-sensitive
    info.setValue(QByteArray("price_coins"), QStringLiteral("x")); // not in the field table
    EXPECT_EQ(info.toJsonObject(), before.toJsonObject());
    EXPECT_TRUE(info.value(RyxNodeOrderInfo::Invalid).isEmpty());
    EXPECT_TRUE(info.value(RyxNodeOrderInfo::FieldId(99)).isEmpty());
    EXPECT_TRUE(info.value(QByteArray("nope")).isEmpty());
    // Reading by name accepts an alias too: "srv_uid" leads to the srvUid field, whose id 9 gave
    // it "v9".
    EXPECT_EQ(info.value(QByteArray("srv_uid")), QStringLiteral("v9"));
}

TEST(NodeOrderInfo, FieldTableHasSeventeenKeysWithoutPriceCoins)
{
    // Twelve field names plus five snake_case aliases make 17. An alias has an id of its own, so
    // the last check expects TxCondHashAlias and not TxCondHash.
    const auto &fields = RyxNodeOrderInfo::fields();
    EXPECT_EQ(fields.size(), 17);
    EXPECT_FALSE(fields.contains("price_coins"));
    EXPECT_EQ(fields.value("price"), RyxNodeOrderInfo::Price);
    EXPECT_EQ(fields.value("tx_cond_hash"), RyxNodeOrderInfo::TxCondHashAlias);
}

TEST(NodeOrderInfo, JsonFormOfDefaultRecordHasTwelveEmptyStrings)
{
    // QJsonObject keeps its keys sorted, so the compact text can be compared byte for byte.
    // "priceUnit" comes before "price_coins" because 'U' sorts before '_'.
    EXPECT_EQ(QJsonDocument(RyxNodeOrderInfo().toJsonObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"direction":"","ext":"","hash":"","nodeAddress":"","nodeLocation":"","pkey":"",)"
                         R"("priceUnit":"","price_coins":"","srvUid":"","txCondHash":"","units":"","version":""})"));
}

TEST(NodeOrderInfo, StreamFormIsCompactJsonAndReadsBackWithPrice)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << filledOrder();
    }
    QDataStream in(bytes);
    // Reading the stream as one QByteArray shows its layout: a length-prefixed byte array whose
    // content is the JSON text.
    QByteArray inner;
    in >> inner;
    EXPECT_EQ(inner, QByteArray(R"({"direction":"v1","ext":"v2","hash":"v3","nodeAddress":"v4","nodeLocation":"v5",)"
                                R"("pkey":"v6","priceUnit":"v8","price_coins":"v7","srvUid":"v9","txCondHash":"v10",)"
                                R"("units":"v11","version":"v12"})"));

    RyxNodeOrderInfo back;
    // A second stream is needed because the first has already consumed the bytes.
    QDataStream again(bytes);
    again >> back;
    EXPECT_EQ(back.toJsonObject(), filledOrder().toJsonObject());
    // The price travels as "price_coins", a name the field table lacks, so this line checks that
    // reading a stream maps it back to the price.
    EXPECT_EQ(back.price(), QStringLiteral("v7"));
}

TEST(NodeOrderInfo, EmptyOrDamagedStreamLeavesRecordUnchanged)
{
    // Nothing at all, JSON cut off in the middle, and valid JSON that is an array instead of an
    // object. Each is written as a complete QByteArray, so the stream itself reads well and only
    // the content is unusable.
    for (const QByteArray &payload : {QByteArray(), QByteArray("{\"hash\":"), QByteArray("[1,2]")}) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << payload;
        }
        RyxNodeOrderInfo info = filledOrder();
        QDataStream in(bytes);
        in >> info;
        EXPECT_EQ(info.toJsonObject(), filledOrder().toJsonObject()) << payload.constData();
    }
}

TEST(NodeOrderInfo, DebugFormListsFieldsAndRestoresSpacing)
{
    RyxNodeOrderInfo info;
    info.setHash(QStringLiteral("h1"));
    info.setPrice(QStringLiteral("5"));
    QString text;
    // The operator prints name:"value" pairs with no space after the colon. The spaces after the
    // closing bracket and after next show that automatic spacing is on again for the caller. The
    // price appears here as "price", not as "price_coins".
    QDebug(&text) << info << "next";
    EXPECT_EQ(text, QStringLiteral("OrderInfo(direction:\"\", ext:\"\", hash:\"h1\", nodeAddress:\"\", "
                                   "nodeLocation:\"\", pkey:\"\", price:\"5\", priceUnit:\"\", srvUid:\"\", "
                                   "txCondHash:\"\", units:\"\", version:\"\") next "));
}

TEST(NodeOrderInfo, MoveConstructionEmptiesSourceAndMoveAssignmentSwaps)
{
    RyxNodeOrderInfo a = filledOrder();
    RyxNodeOrderInfo b(std::move(a));
    EXPECT_EQ(b.hash(), QStringLiteral("v3"));
    EXPECT_TRUE(a.hash().isEmpty()); // NOLINT(bugprone-use-after-move)

    RyxNodeOrderInfo c;
    c.setHash(QStringLiteral("other"));
    // Assignment exchanges the contents, so b ends up with the "other" that c held. Construction
    // has nothing to exchange and leaves its source empty.
    c = std::move(b);
    EXPECT_EQ(c.hash(), QStringLiteral("v3"));
    EXPECT_EQ(b.hash(), QStringLiteral("other")); // NOLINT(bugprone-use-after-move)
}
