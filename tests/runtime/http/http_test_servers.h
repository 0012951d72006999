// Servers nobody here wrote, on 127.0.0.1, started and stopped by the tests: nginx with
// a generated configuration in a temporary prefix, and a Python raw-socket server with
// a table of misbehaving replies (misbehaving_server.py).
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <string>

#include "temp_dir.h"

namespace ryx_test {

inline bool waitForListening(quint16 port, QProcess &process)
{
    for (int i = 0; i < 200 && process.state() == QProcess::Running; i++) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(25);
    }
    return false;
}

inline quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The bodies of misbehaving_server.py's long replies: byte i is (i * 131 + i / 4096) mod 256.
inline std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)((i * 131 + i / 4096) & 0xFF);
    return bytes;
}

class MisbehavingServer
{
public:
    MisbehavingServer()
    {
        m_process.start(QStringLiteral(RYX_PYTHON3), {QStringLiteral(RYX_HTTP_SERVER_SCRIPT), m_dir.path()});
        m_process.waitForStarted();
        // The line may come in pieces (an unbuffered stdout writes each word on its own).
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        if (m_process.canReadLine()) {
            const QList<QByteArray> ports = m_process.readLine().trimmed().split(' ');
            m_port = ports.value(0).toUShort();
            m_sinkPort = ports.value(1).toUShort();
            m_altPort = ports.value(2).toUShort();
        }
    }
    ~MisbehavingServer()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }
    // Listens and records the byte count it received, answers nothing.
    quint16 sinkPort() const { return m_sinkPort; }
    // Another port of the same server.
    quint16 altPort() const { return m_altPort; }
    QByteArray request(int n) const { return m_dir.read(QStringLiteral("%1.req").arg(n)); }
    // "address port connection-number" of the connection request n came on.
    QByteArray connection(int n) const { return m_dir.read(QStringLiteral("%1.conn").arg(n)); }
    int requestCount() const { return QDir(m_dir.path()).entryList({QStringLiteral("*.req")}).size(); }
    QByteArray sinkCount() const { return m_dir.read(QStringLiteral("sink.count")).trimmed(); }

private:
    TempDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_sinkPort = 0;
    quint16 m_altPort = 0;
};

class NginxServer
{
public:
    // workers > 1: a master process with that many worker processes.
    explicit NginxServer(int workers = 1) : m_port(freePort())
    {
        const QString prefix = m_dir.path();
        QDir().mkpath(prefix + QStringLiteral("/www"));
        QDir().mkpath(prefix + QStringLiteral("/logs"));
        const QString processes = workers > 1
            ? QStringLiteral("worker_processes %1; daemon off; master_process on;\n").arg(workers)
            : QStringLiteral("worker_processes 1; daemon off; master_process off;\n");
        const QString conf = (processes + QStringLiteral(
            "pid %1/nginx.pid; error_log %1/error.log;\n"
            "events { worker_connections 1024; }\n"
            "http {\n"
            "  access_log off; client_body_temp_path %1/tmp; proxy_temp_path %1/tmp;\n"
            "  fastcgi_temp_path %1/tmp; uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;\n"
            "  default_type application/x-test-data; keepalive_requests 1000;\n"
            "  server {\n"
            "    listen 127.0.0.1:%2; root %1/www;\n"
            "    location = /empty204 { return 204; }\n"
            "    location = /r0 { return 302 /r1; }\n"
            "    location = /r1 { return 302 /r2; }\n"
            "    location = /r2 { return 302 /r3; }\n"
            "    location = /r3 { return 302 /r4; }\n"
            "    location = /r4 { return 302 /r5; }\n"
            "    location = /r5 { return 302 /final.txt; }\n"
            "    location /gz/ { gzip on; gzip_min_length 1; gzip_types text/plain; default_type text/plain; }\n"
            "    location /slow/ { limit_rate 64k; limit_rate_after 0; }\n"
            // The Host a request came with, and redirects built from it, as sites commonly write
            // them: kept, the next request goes on this connection, else on a new one.
            "    location = /seen_host { return 200 \"$http_host\"; }\n"
            "    location = /hop_kept { return 302 http://$http_host/seen_host; }\n"
            "    location = /hop_closed { keepalive_timeout 0; return 302 http://$http_host/seen_host; }\n"
            "  }\n"
            "}\n"))
                                 .arg(prefix)
                                 .arg(m_port);
        QDir().mkpath(prefix + QStringLiteral("/tmp"));
        QFile file(prefix + QStringLiteral("/nginx.conf"));
        file.open(QIODevice::WriteOnly);
        file.write(conf.toUtf8());
        file.close();
        m_process.start(QStringLiteral("nginx"), {QStringLiteral("-p"), prefix, QStringLiteral("-c"),
                                                  prefix + QStringLiteral("/nginx.conf")});
        m_process.waitForStarted();
        m_up = waitForListening(m_port, m_process);
    }
    ~NginxServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    bool up() const { return m_up; }
    quint16 port() const { return m_port; }
    void publish(const QString &name, const QByteArray &bytes) const
    {
        m_dir.write(QStringLiteral("www/") + name, bytes);
    }
    QByteArray errorLog() const { return m_dir.read(QStringLiteral("error.log")); }

private:
    TempDir m_dir;
    quint16 m_port;
    QProcess m_process;
    bool m_up = false;
};

} // namespace ryx_test
