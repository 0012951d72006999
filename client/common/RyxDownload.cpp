#include "RyxDownload.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace {

// The answers Qt's network access follows as redirects.
bool isRedirect(const QNetworkReply *reply)
{
    switch (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A URL as the log shows it: without its password. One that does not parse is not shown,
// since its user information cannot be told apart.
QString loggable(const QUrl &url)
{
    return url.isValid() ? url.toString(QUrl::RemovePassword) : QStringLiteral("(not a valid URL)");
}

} // namespace

RyxDownload *RyxDownload::instance()
{
    static RyxDownload *s_instance = new RyxDownload();
    return s_instance;
}

RyxDownload::RyxDownload(QObject *parent)
    : QObject(parent)
{
}

RyxDownload::~RyxDownload()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (m_file)
        m_file->cancelWriting();
}

void RyxDownload::startDownload(const QString &url, const QString &pack)
{
    if (m_downloading)
        return;
    m_url = url;
    m_fileName = pack;
    sendRequest();
}

void RyxDownload::removeDownload(const QString &downloadFileName)
{
    QFile::remove(downloadFileName);
}

void RyxDownload::fail(int code)
{
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    m_downloading = false;
    emit downloadError(code, tr("Download ended with an error"));
}

void RyxDownload::sendRequest()
{
    if (m_fileName.isEmpty()) {
        qWarning() << "Upload file name not set";
        return;
    }
    m_downloading = true;

    const QUrl url = QUrl(m_url, QUrl::TolerantMode);
    if (!url.isValid() || !isWebScheme(url)) {
        qWarning() << "Download refused, only http and https are supported:" << loggable(url);
        fail(UnsupportedUrlError);
        return;
    }
    m_writeFailed = false;
    m_file = std::make_unique<QSaveFile>(m_fileName);
    if (!m_file->open(QIODevice::WriteOnly)) {
        qWarning() << "Download target cannot be written:" << m_fileName << m_file->errorString();
        fail(LocalFileError);
        return;
    }

    m_redirects = 0;
    requestHop(url);
    qInfo() << "Download started" << loggable(url) << "to" << m_fileName;
}

// One request per hop: redirects are followed here, not by Qt, whose own following can
// send a hop again on a kept-alive connection and mix that answer's headers into the
// final reply's.
void RyxDownload::requestHop(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Packages are compressed already. Asked for as stored, Qt keeps the Content-Length
    // and fails a body cut short, which it does not once it decompresses.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    request.setTransferTimeout(m_transferTimeout);
    m_reply = m_manager.get(request);
    connect(m_reply, &QNetworkReply::finished, this, &RyxDownload::onFinished);
    connect(m_reply, &QIODevice::readyRead, this, &RyxDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &RyxDownload::onProgress);
}

// Follows the redirect `reply` answered, under the rules of Qt's NoLessSafeRedirectPolicy,
// or fails the download when they refuse it.
void RyxDownload::followRedirect(QNetworkReply *reply)
{
    const QUrl location = QUrl::fromEncoded(reply->rawHeader(QByteArrayLiteral("Location")));
    int refusal = QNetworkReply::NoError;
    QUrl next;
    if (!location.isValid()) {
        refusal = QNetworkReply::ProtocolUnknownError;
    } else if (m_redirects >= kMaxRedirects) {
        refusal = QNetworkReply::TooManyRedirectsError;
    } else {
        next = reply->url().resolved(location);
        if (!isWebScheme(next))
            refusal = QNetworkReply::ProtocolUnknownError;
        else if (reply->url().scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
            refusal = QNetworkReply::InsecureRedirectError;
    }
    if (refusal != QNetworkReply::NoError) {
        qWarning() << "Download redirect refused:" << loggable(location);
        qWarning() << "Download finished" << QNetworkReply::NetworkError(refusal);
        fail(refusal);
        return;
    }
    m_redirects++;
    qInfo() << "Download redirected to" << loggable(next);
    requestHop(next);
}

void RyxDownload::onReadyRead()
{
    if (!m_reply || !m_file || m_writeFailed)
        return;
    const QByteArray data = m_reply->readAll();
    if (isRedirect(m_reply))
        return; // a redirect's own page
    if (m_file->write(data) != data.size()) {
        qWarning() << "Download target write error:" << m_fileName << m_file->errorString();
        m_writeFailed = true;
        m_reply->abort();
    }
}

void RyxDownload::onProgress(qint64 received, qint64 total)
{
    if (m_reply && !isRedirect(m_reply))
        emit downloadProgress(received, total);
}

void RyxDownload::onFinished()
{
    onReadyRead(); // what is left in the reply
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    reply->deleteLater();
    if (!m_writeFailed && reply->error() == QNetworkReply::NoError && isRedirect(reply)) {
        followRedirect(reply);
        return;
    }
    qWarning() << "Download finished" << reply->error();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (m_writeFailed) {
        fail(LocalFileError);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->error());
        return;
    }
    if (status < 200 || status > 299) {
        qWarning() << "Download answered with HTTP status" << status;
        fail(QNetworkReply::UnknownServerError);
        return;
    }
    if (length.isValid() && length.toLongLong() != m_file->size()) {
        qWarning() << "Download shorter than announced:" << m_file->size() << "of" << length.toLongLong();
        fail(QNetworkReply::RemoteHostClosedError);
        return;
    }
    if (!m_file->commit()) {
        qWarning() << "Download target cannot be saved:" << m_fileName << m_file->errorString();
        m_file.reset();
        fail(LocalFileError);
        return;
    }
    m_file.reset();
    m_downloading = false;
    emit fileSaved(m_fileName);
}
