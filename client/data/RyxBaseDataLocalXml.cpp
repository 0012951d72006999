// The built-in data file: servers, central-database servers and deployment values.
#include "RyxBaseDataLocal.h"
#include "RyxCdbManager.h"
#include "RyxServerList.h"
#include "ryx_net.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

#include <netdb.h>

namespace {

// Reads the built-in XML file and spreads its content: servers go to RyxServerList,
// central-database addresses to RyxCdbManager, and the deployment values to members of the store.
// parseXML walks the children of the root and hands the same reader down to readServers and
// readServer, so each branch must consume its element up to the end tag before the loop goes on.
// Addresses are split by parseAddress and turned into numeric text by numericHost. Values take
// effect as they are read, so a failure further on does not undo them.
struct ParsedAddress {
    QString host;
    quint16 port = 0;
};

// "host", "host:port" or "[v6]:port"; false when the text does not parse.
bool parseAddress(const QString &text, ParsedAddress &address)
{
    char host[RYX_NET_HOST_SIZE] = {0};
    uint16_t port = 0;
    if (ryx_net_parse_config_address(text.toLatin1().constData(), host, &port, nullptr, nullptr) < 0)
        return false;
    // The result is filled in only after a successful parse, so on failure the caller's address is
    // unchanged.
    address.host = QString::fromLatin1(host);
    address.port = port;
    return true;
}

// The numeric text of the host's first address, or an empty text when it does not resolve.
QString numericHost(const QString &host, quint16 port)
{
    sockaddr_storage storage{};
    const QByteArray service = QByteArray::number(port);
    // The return value is the length of the resolved address, which getnameinfo needs below; zero
    // or less counts as not resolved.
    const int length = ryx_net_resolve_host(host.toLatin1().constData(), service.constData(), false, &storage, nullptr);
    if (length <= 0)
        return QString();
    char text[NI_MAXHOST] = {0};
    // NI_NUMERICHOST asks for the address in digits; without it the call could look up a name
    // instead.
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&storage), static_cast<socklen_t>(length), text, sizeof(text),
                    nullptr, 0, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return QString();
    return QString::fromLatin1(text);
}

void addCdbServer(const QString &text)
{
    ParsedAddress address;
    if (!parseAddress(text, address))
        return;
    // A port still at 0 after parsing becomes 80, so "host:8080" keeps 8080.
    if (address.port == 0)
        address.port = 80;
    const QString numeric = numericHost(address.host, address.port);
    // A host that does not resolve is still added, under its name.
    RyxCdbManager::instance().addServer(numeric.isEmpty() ? address.host : numeric, address.port);
}

// One <server>: false when its port is not a number (the record is then dropped).
bool readServer(QXmlStreamReader &xml)
{
    RyxServerInfo server;
    // The children may come in any order; one that is missing leaves the default of RyxServerInfo.
    while (xml.readNextStartElement()) {
        const QStringRef name = xml.name();
        if (name == QLatin1String("name")) {
            server.setName(xml.readElementText());
        } else if (name == QLatin1String("address")) {
            server.setAddress(xml.readElementText());
        } else if (name == QLatin1String("port")) {
            bool ok = false;
            const int port = xml.readElementText().toInt(&ok);
            // The range is checked before the cast to 16 bits, where 70000 would turn into 4464.
            // Text such as "80a" already fails in toInt.
            if (!ok || port < 0 || port > 65535) {
                qCritical() << "Can't cast port to int from XML file";
                // The failure passes through readServers and ends parseXML as well; servers
                // appended earlier stay in the list.
                return false;
            }
            server.setPort(static_cast<quint16>(port));
        } else if (name == QLatin1String("location")) {
            server.setLocation(xml.readElementText());
        } else if (name == QLatin1String("state")) {
            server.setOnline(xml.readElementText());
        } else {
            qWarning() << "[DL] Inside tag 'server': Unknown tag " << name;
            // Moves past the whole unknown element; otherwise its children would be read as fields
            // of the server.
            xml.skipCurrentElement();
        }
    }
    // The loop ends in the same way at the closing tag and at an XML error, so the error has to be
    // asked for before the server is appended.
    if (xml.hasError())
        return false; // a record cut short is not a server
    qDebug() << "[DL] Server " << server.name() << " added";
    RyxServerList::instance()->append(server);
    return true;
}

// Also returns true when malformed XML ends the loop; the reader keeps the error and parseXML
// tests for it at the end.
bool readServers(QXmlStreamReader &xml)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("server")) {
            if (!readServer(xml))
                return false;
        } else {
            qDebug() << "[DL] Inside tag 'servers': unknown tag " << xml.name();
            xml.skipCurrentElement();
        }
    }
    return true;
}

} // namespace

bool RyxBaseDataLocal::parseXML(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Can't open data.xml from built in resource";
        return false;
    }
    qDebug() << "data.xml opened, size " << file.size();
    QXmlStreamReader xml(&file);
    // A well-formed file with another root element is no failure: nothing is taken from it and the
    // result is true.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("data"))
        return !xml.hasError();
    while (xml.readNextStartElement()) {
        const QStringRef name = xml.name();
        if (name == QLatin1String("servers")) {
            if (!readServers(xml))
                return false;
        } else if (name == QLatin1String("cdb")) {
            addCdbServer(xml.readElementText());
        } else if (name == QLatin1String("network-default")) {
            m_networkDefault = xml.readElementText();
            qInfo() << "Network defaut: " << m_networkDefault;
        } else if (name == QLatin1String("tovmir-pub")) {
            ParsedAddress address;
            if (parseAddress(xml.readElementText(), address)) {
                // The port serves only the lookup and is not kept. If the text does not parse or
                // the host does not resolve, m_tovmirPub keeps its former value.
                const QString numeric = numericHost(address.host, address.port);
                if (!numeric.isEmpty()) {
                    m_tovmirPub = numeric;
                    qInfo() << "Pub address: " << m_tovmirPub;
                }
            }
        } else if (name == QLatin1String("min-node-version")) {
            m_minNodeVersion = xml.readElementText();
            qInfo() << "Min node version: " << m_minNodeVersion;
        } else if (name == QLatin1String("min-dashboard-version")) {
            m_minDashboardVersion = xml.readElementText();
            qInfo() << "Min dashboard version: " << m_minDashboardVersion;
        } else if (name == QLatin1String("title")) {
            m_title = xml.readElementText();
        } else if (name == QLatin1String("url_site")) {
            m_urlSite = xml.readElementText();
        } else {
            // The name refers to the reader's own buffer, so it is logged before the reader moves
            // on.
            qDebug() << "[DL] Inside tag 'data' unknown tag " << name;
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError()) {
        qWarning() << "[DL] data.xml is not well-formed:" << xml.errorString();
        return false;
    }
    return true;
}
