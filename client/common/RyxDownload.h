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
// complete and successful; redirects are followed (at most five, never from https to http).
class RyxDownload : public QObject
{
    Q_OBJECT
public:
    // The code of downloadError when the target file cannot be written or the URL is refused.
    enum { LocalFileError = -1, UnsupportedUrlError = -2 };
    static constexpr int kMaxRedirects = 5;

    static RyxDownload *instance();
    ~RyxDownload() override;

    QString downloadFileName() const { return m_fileName; }
    bool isDownloading() const { return m_downloading; }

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
    void onReadyRead();
    void onFinished();
    void fail(int code);

    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QString m_url;
    QString m_fileName;
    bool m_downloading = false;
    bool m_writeFailed = false;
};
