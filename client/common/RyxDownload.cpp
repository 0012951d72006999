#include "RyxDownload.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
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

// The length of what a browser-style reader skips at `at` of a fully encoded URL before an
// authority: a slash, a backslash (%5C), a blank or a control byte (%00-%20, %7F); 0 for
// anything else.
int skippedBeforeAuthority(const QString &text, int at)
{
    if (text.at(at) == QLatin1Char('/') || text.at(at) == QLatin1Char('\\'))
        return 1;
    bool ok = false;
    const uint byte = text.midRef(at + 1, 2).toUInt(&ok, 16);
    return text.at(at) == QLatin1Char('%') && at + 2 < text.size() && ok &&
                   (byte <= 0x20 || byte == 0x5C || byte == 0x7F)
               ? 3
               : 0;
}

// A fully encoded URL, or its path, without what some reader may take for user
// information. RFC 3986 (and Qt) find user information only after "scheme://" or "//"; a
// browser-style reader also after "scheme:" and any run of slashes, backslashes, blanks
// and control bytes, and a URL without a scheme ("user:password@host") is read by some
// tools as one with "http://". So the authority read most widely, from the end of such a
// run (or from the start when "scheme:" is followed by anything else, or when there is
// neither a scheme nor a run of two or more), to the first '/', '?' or '#', loses
// everything up to its last '@'.
QString withoutUserInfo(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    const QRegularExpressionMatch match = scheme.match(text);
    const int run = match.hasMatch() ? match.capturedLength() : 0;
    int after = run, units = 0;
    while (after < text.size()) {
        const int skipped = skippedBeforeAuthority(text, after);
        if (!skipped)
            break;
        after += skipped;
        units++;
    }
    const int start = (run ? units >= 1 : units >= 2) ? after : 0;
    int stop = start;
    while (stop < text.size() && !QStringLiteral("/?#").contains(text.at(stop)))
        stop++;
    const int at = stop > start ? text.lastIndexOf(QLatin1Char('@'), stop - 1) : -1;
    return at >= start ? text.left(start) + text.mid(at + 1) : text;
}

// A URL as the log shows it: fully encoded (no byte outside 0x20-0x7E), without its user
// information (a user name is often a token) and without what some reader may take for
// user information, in the URL or in its path after the host (a path that starts with
// "//" or "/%5C" is an authority to a browser-style reader). One that does not parse is
// not shown, since its user information cannot be told apart.
QString loggable(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("(not a valid URL)");
    const QString full = url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    const QString origin = url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                        QUrl::RemoveFragment | QUrl::FullyEncoded);
    if (url.host().isEmpty() || !full.startsWith(origin))
        return withoutUserInfo(full);
    return origin + withoutUserInfo(full.mid(origin.size()));
}

// Qt judges a 3xx's first Location field, but its reply keeps only the last one. That one
// is named only when Qt would refuse it too: one Qt follows (relative, http or https)
// shows that an earlier field was refused.
void logRefusedLocation(const QNetworkReply *reply)
{
    const QByteArray field = QByteArrayLiteral("Location");
    if (!reply->hasRawHeader(field)) {
        qWarning() << "Download redirect refused: no Location";
        return;
    }
    const QUrl shown = QUrl::fromEncoded(reply->rawHeader(field));
    if (shown.isValid() && (shown.isRelative() || isWebScheme(shown)))
        qWarning() << "Download redirect refused: an earlier Location field";
    else
        qWarning() << "Download redirect refused:" << loggable(shown);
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
    // Qt reads a 3xx's first Location and keeps its body out of the reply, then waits for
    // redirectAllowed(), which never comes: the hop is followed here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Packages are compressed already. Asked for as stored, Qt keeps the Content-Length
    // and fails a body cut short, which it does not once it decompresses.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    request.setTransferTimeout(m_transferTimeout);
    m_reply = m_manager.get(request);
    connect(m_reply, &QNetworkReply::finished, this, &RyxDownload::onFinished);
    connect(m_reply, &QIODevice::readyRead, this, &RyxDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &RyxDownload::onProgress);
    connect(m_reply, &QNetworkReply::redirected, this, &RyxDownload::onRedirected);
}

// A 3xx with a usable Location: Qt has resolved it against the hop's URL. The hop's
// reply, finished on the wire, is dropped.
void RyxDownload::onRedirected(const QUrl &target)
{
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    followRedirect(reply->request().url(), target);
}

// Follows the redirect from `from` to `next` (an http or https URL, as Qt passes it on)
// under the rules of Qt's NoLessSafeRedirectPolicy, or fails the download when they
// refuse it.
void RyxDownload::followRedirect(const QUrl &from, const QUrl &next)
{
    int refusal = QNetworkReply::NoError;
    if (m_redirects >= kMaxRedirects)
        refusal = QNetworkReply::TooManyRedirectsError;
    else if (from.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
        refusal = QNetworkReply::InsecureRedirectError;
    if (refusal != QNetworkReply::NoError) {
        qWarning() << "Download redirect refused:" << loggable(next);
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
    if (m_file->write(data) != data.size()) {
        qWarning() << "Download target write error:" << m_fileName << m_file->errorString();
        m_writeFailed = true;
        m_reply->abort();
    }
}

void RyxDownload::onProgress(qint64 received, qint64 total)
{
    if (m_reply)
        emit downloadProgress(received, total);
}

void RyxDownload::onFinished()
{
    onReadyRead(); // what is left in the reply
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    reply->deleteLater();
    // A 3xx ends here when Qt refuses its Location (none, not a URL, another scheme).
    if (isRedirect(reply) && reply->error() == QNetworkReply::ProtocolUnknownError)
        logRefusedLocation(reply);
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
