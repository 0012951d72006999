#pragma once

#include <QObject>
#include <QString>

// The client side of an update: where the downloaded package, the updater and the client lie,
// and the detached start of the updater on a package that passed the package check.
class RyxUpdateOperationLogic : public QObject
{
    Q_OBJECT
public:
    // Also becomes the process-wide instance.
    RyxUpdateOperationLogic();
    ~RyxUpdateOperationLogic() override;

    static RyxUpdateOperationLogic *instance();

    bool isDownloadError() const { return m_downloadError; }
    void setDownloadError() { m_downloadError = true; }
    void startDownload() { m_downloadError = false; }

    // Replaces the destination by a copy of the source. A destination that is the source
    // itself (the same path, or a link to it), and a source that is no regular file (a
    // folder, a FIFO, a device: never waited on), are refused with a warning and the
    // destination is left as it is. A missing source leaves the destination removed.
    static bool fileCopy(const QString &source, const QString &destination);

    // <temporary folder>/Tovmir-update.deb
    static QString downloadFileName();
    // The folder of the running program, unless another one was set.
    QString applicationDirPath() const;
    // Puts the updater and the client in another folder than the running program's (tests,
    // and installations that keep the two elsewhere).
    void setApplicationDirPath(const QString &folder) { m_applicationDir = folder; }
    // The updater "TovmirUpdate" and the client "Tovmir" in the program folder.
    QString updateApp() const;
    QString currentApplication() const;
    static QString pathInsideMacOSPack(const QString &name);

    // Starts the updater detached with -p <package> -a <client>. Refused when the package
    // fails the package check (a link, a file another user could have planted or changed);
    // returns whether the updater was started.
    bool startUpdate();

signals:
    void updateComplete();

private:
    bool m_downloadError = false;
    QString m_applicationDir;
};
