#include "RyxDownload.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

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
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning() << "Download refused, only http and https are supported:" << m_url;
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

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    m_reply = m_manager.get(request);
    connect(m_reply, &QNetworkReply::finished, this, &RyxDownload::onFinished);
    connect(m_reply, &QIODevice::readyRead, this, &RyxDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &RyxDownload::downloadProgress);
    qInfo() << "Download started" << m_url << "to" << m_fileName;
}

void RyxDownload::onReadyRead()
{
    if (!m_reply || !m_file || m_writeFailed)
        return;
    const QByteArray data = m_reply->readAll();
    if (m_file->write(data) != data.size()) {
        qWarning() << "Download target write error:" << m_fileName << m_file->errorString();
        m_writeFailed = true;
        m_reply->abort();
    }
}

void RyxDownload::onFinished()
{
    onReadyRead(); // what is left in the reply
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    reply->deleteLater();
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
