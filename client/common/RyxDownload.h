#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QNetworkReply;
class QSaveFile;

// Downloads one file at a time over http or https into a local file. The file is written
// through a temporary file in the target folder and appears only when the download is
// complete and successful. Redirects are followed here one hop at a time, one request per
// hop (at most five, never from https to http). The file is asked for as it is stored
// (Accept-Encoding: identity), so that its length is always checked, and a transfer that
// receives nothing for transferTimeout() milliseconds fails.
class RyxDownload : public QObject
{
    Q_OBJECT
public:
    // The code of downloadError when the target file cannot be written or the URL is refused.
    enum { LocalFileError = -1, UnsupportedUrlError = -2 };
    static constexpr int kMaxRedirects = 5;
    static constexpr int kDefaultTransferTimeout = 60000;

    static RyxDownload *instance();
    ~RyxDownload() override;

    QString downloadFileName() const { return m_fileName; }
    bool isDownloading() const { return m_downloading; }
    // The time without any data after which a transfer fails, for the downloads started
    // after the call.
    int transferTimeout() const { return m_transferTimeout; }
    void setTransferTimeout(int msecs) { m_transferTimeout = msecs; }

public slots:
    void startDownload(const QString &url, const QString &pack);
    void removeDownload(const QString &downloadFileName);

signals:
    void fileSaved(const QString &path);
    void downloadProgress(qlonglong load, qlonglong total);
    void downloadError(int code, const QString &error);

private:
    explicit RyxDownload(QObject *parent = nullptr);
    void sendRequest();
    void requestHop(const QUrl &url);
    void onRedirected(const QUrl &target);
    void followRedirect(const QUrl &from, const QUrl &next);
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void fail(int code);

    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QString m_url;
    QString m_fileName;
    int m_transferTimeout = kDefaultTransferTimeout;
    int m_redirects = 0;
    bool m_downloading = false;
    bool m_writeFailed = false;
};
