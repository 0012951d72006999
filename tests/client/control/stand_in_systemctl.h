#pragma once

// A stand-in "systemctl" placed first on PATH: records its arguments, one call a line,
// and exits with the status chosen for "is-active" and for "start". Never the real one.
#include "temp_dir.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ryx_test {

class StandInSystemctl
{
public:
    // startSeconds: how long "start" takes, as through an unanswered polkit prompt.
    StandInSystemctl(int isActiveStatus, int startStatus, double startSeconds = 0)
        : m_savedPath(qgetenv("PATH"))
    {
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "echo \"$@\" >> '%1'\n"
                                              "case \"$1\" in\n"
                                              "is-active) exit %2 ;;\n"
                                              "start) sleep %4; exit %3 ;;\n"
                                              "esac\n"
                                              "exit 64\n")
                                   .arg(callsPath())
                                   .arg(isActiveStatus)
                                   .arg(startStatus)
                                   .arg(startSeconds);
        const QString path = m_dir.write(QStringLiteral("bin/systemctl"), script.toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_savedPath);
    }
    ~StandInSystemctl() { qputenv("PATH", m_savedPath); }

    // The recorded calls, "is-active TovmirService\nstart TovmirService\n".
    QByteArray calls() const
    {
        QFile file(callsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString callsPath() const { return m_dir.filePath(QStringLiteral("calls.txt")); }

    TempDir m_dir;
    QByteArray m_savedPath;
};

} // namespace ryx_test
