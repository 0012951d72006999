#pragma once
// Extraction of a whole archive into a folder, all or nothing (UnpackZip::extractAll).
#include "RyxUnpackZip_p.h"

#include <QByteArray>
#include <QHash>
#include <QVector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace RyxZip {

// One extraction, in four steps, each undone by the next failure:
// - plan: everything that can refuse the archive or the target before any data is read
//   (names, clashes, lengths, each entry's headers, what the target holds in each entry's
//   place, rights on the folders that receive entries);
// - stage: every file written once into a staging folder in the destination and checked as
//   written, links and the folders the target lacks made there;
// - commit: each entry moved into place relative to a descriptor of its folder, opened
//   beneath the destination without following links; an old file or link is exchanged with
//   the new one and waits in the staging folder;
// - undo, on a failure during the commit: every step taken put back in reverse.
// The destination is locked (flock on the folder itself) from the cleaning of left staging
// folders to the end of the commit, so that extractions into one folder follow each other.
class ZipExtraction
{
public:
    ZipExtraction(UnpackZipPrivate *reader, const QByteArray &destination);
    ~ZipExtraction();
    ZipExtraction(const ZipExtraction &) = delete;
    ZipExtraction &operator=(const ZipExtraction &) = delete;

    bool run();

private:
    // A descriptor closed with its scope.
    class Fd
    {
    public:
        explicit Fd(int fd = -1)
            : m_fd(fd)
        {
        }
        ~Fd() { reset(); }
        Fd(const Fd &) = delete;
        Fd &operator=(const Fd &) = delete;
        int get() const { return m_fd; }
        void reset(int fd = -1)
        {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = fd;
        }

    private:
        int m_fd;
    };
    struct Entry {
        int index = 0;
        ZipFileInfo info;
        QByteArray path; // relative to the destination, without "." components
        QByteArray linkTarget;
        UnpackZipPrivate::EntryLayout layout{}; // a file's, as checked
        bool last = false;                    // the last entry of its path: the one that stays
        QByteArray staged;                    // where it waits, relative to the staging folder
        ino_t stagedIno = 0;
    };
    struct Folder {
        QByteArray path;
        bool toMake = false;
        bool named = false;    // a folder entry of the archive names it
        uint mode = 0;         // its final mode, when it is made or named
        dev_t device = 0;      // as planned (an existing one) or made
        ino_t ino = 0;
        uid_t owner = 0;
        QByteArray staged;     // a new one: where it is made, relative to the staging folder
        bool newRoot = false;  // a new one whose parent exists: it takes its place whole
        bool inTarget = false; // a new root that has taken its place (and stays)
        void identify(const struct stat &st)
        {
            device = st.st_dev;
            ino = st.st_ino;
            owner = st.st_uid;
        }
    };
    // One step of the commit, as undo puts it back.
    struct Step {
        enum Kind { Placed, Exchanged, SetAside } kind;
        QByteArray parent; // folder path
        QByteArray leaf;
        QByteArray staged; // the name in the staging folder
        ino_t ino;         // of what we placed
        int folder;        // Placed of a new root: its index in m_folders, else -1
    };

    bool planEntries();
    bool openDestination();
    bool lockDestination();
    void removeLeftStaging();
    bool planLengths();
    bool checkEntries();
    bool planFolders();
    bool planPlaces();
    bool makeStaging();
    bool stageFolders();
    bool stageEntries();
    bool commit();
    bool commitStep(const Entry *entry, Folder *newRoot);
    void undo();
    void dropOldEntries();
    bool settleModes(bool committed);
    void removeStaging();

    // The folder at path below the destination, opened (O_PATH) beneath it without
    // following any link, and still the one planned; -1 (errno set) otherwise.
    int openPlanned(const QByteArray &path) const;
    const Folder &folderOf(const QByteArray &path) const;

    UnpackZipPrivate *const m_reader;
    const QByteArray m_destination;
    mode_t m_umask = 0;
    QVector<Entry> m_entries;
    QVector<Folder> m_folders; // parents first
    QHash<QByteArray, int> m_folderIndex;
    QHash<QByteArray, int> m_lastEntry; // a file's or link's path: its last entry
    QVector<QByteArray> m_madeForDestination;
    int m_rootFd = -1;
    dev_t m_rootDevice = 0;
    ino_t m_rootIno = 0;
    int m_stagingFd = -1;
    QByteArray m_stagingName;
    int m_newRoots = 0;
    QVector<Step> m_steps;
    QByteArray m_parent; // the folder m_parentFd is open on: entries mostly come folder by folder
    Fd m_parentFd;
    bool m_done = false;
};

} // namespace RyxZip
