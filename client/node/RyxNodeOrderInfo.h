#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <array>

class QDataStream;
class QDebug;

// One service order of a blockchain node, as the VPN service lists it.
// Every field is kept as text; nothing is interpreted here.
class RyxNodeOrderInfo
{
public:
    // Field ids double as model roles: the transaction history continues at 18.
    enum FieldId : int {
        Invalid = 0,
        Direction = 1,
        Ext,
        Hash,
        NodeAddress,
        NodeLocation,
        Pkey,
        Price,
        PriceUnit,
        SrvUid,
        TxCondHash,
        Units,
        Version,
        // snake_case aliases reaching the fields above
        NodeAddrAlias,     // NodeAddress
        NodeLocationAlias, // NodeLocation
        PriceUnitAlias,    // PriceUnit
        SrvUidAlias,       // SrvUid
        TxCondHashAlias,   // TxCondHash
        LastFieldId = TxCondHashAlias,
    };

    RyxNodeOrderInfo() = default;
    RyxNodeOrderInfo(const RyxNodeOrderInfo &) = default;
    RyxNodeOrderInfo(RyxNodeOrderInfo &&) noexcept = default;
    RyxNodeOrderInfo &operator=(const RyxNodeOrderInfo &) = default;
    RyxNodeOrderInfo &operator=(RyxNodeOrderInfo &&) noexcept = default;

    const QString &direction() const { return field(Direction); }
    const QString &ext() const { return field(Ext); }
    const QString &hash() const { return field(Hash); }
    const QString &nodeAddress() const { return field(NodeAddress); }
    const QString &nodeLocation() const { return field(NodeLocation); }
    const QString &pkey() const { return field(Pkey); }
    const QString &price() const { return field(Price); }
    const QString &priceUnit() const { return field(PriceUnit); }
    const QString &srvUid() const { return field(SrvUid); }
    const QString &txCondHash() const { return field(TxCondHash); }
    const QString &units() const { return field(Units); }
    const QString &version() const { return field(Version); }

    void setDirection(const QString &v) { setValue(Direction, v); }
    void setExt(const QString &v) { setValue(Ext, v); }
    void setHash(const QString &v) { setValue(Hash, v); }
    void setNodeAddress(const QString &v) { setValue(NodeAddress, v); }
    void setNodeLocation(const QString &v) { setValue(NodeLocation, v); }
    void setPkey(const QString &v) { setValue(Pkey, v); }
    void setPrice(const QString &v) { setValue(Price, v); }
    void setPriceUnit(const QString &v) { setValue(PriceUnit, v); }
    void setSrvUid(const QString &v) { setValue(SrvUid, v); }
    void setTxCondHash(const QString &v) { setValue(TxCondHash, v); }
    void setUnits(const QString &v) { setValue(Units, v); }
    void setVersion(const QString &v) { setValue(Version, v); }

    // Field of the id (aliases included); one shared empty text for 0 and unknown ids.
    const QString &value(FieldId id) const;
    void setValue(FieldId id, const QString &v);
    void setValue(FieldId id, QString &&v);

    // The same through the JSON key names of fields().
    const QString &value(const QByteArray &name) const;
    void setValue(const QByteArray &name, const QString &v);
    void setValue(const QByteArray &name, QString &&v);

    // JSON key name -> field id, camelCase names and their snake_case aliases.
    static const QHash<QByteArray, FieldId> &fields();

    // The twelve fields as strings; the price goes under "price_coins".
    QJsonObject toJsonObject() const;
    // Applies the members of the object whose keys are known; others are kept.
    void fromJson(const QJsonObject &object);
    static void fromJson(const QJsonObject &object, RyxNodeOrderInfo &info);

private:
    static constexpr int kFieldCount = Version;
    // Index into m_fields of an id, or -1.
    static int slot(int id);
    const QString &field(FieldId id) const { return m_fields[size_t(id - 1)]; }

    std::array<QString, kFieldCount> m_fields;
};

// Stream form: one byte array holding the compact JSON text.
QDataStream &operator<<(QDataStream &stream, const RyxNodeOrderInfo &info);
QDataStream &operator>>(QDataStream &stream, RyxNodeOrderInfo &info);
QDebug operator<<(QDebug debug, const RyxNodeOrderInfo &info);

Q_DECLARE_METATYPE(RyxNodeOrderInfo)
