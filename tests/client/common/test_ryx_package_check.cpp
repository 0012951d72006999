// Checks on a package file before it is installed with administrator rights.
#include "RyxPackageCheck.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using ryx_test::TempDir;

// Runs checkPackageFile on real files, folders and links built in temporary folders, with modes
// set by chmod so that the umask has no say in them. An empty result means accepted, and the
// output argument then holds the path to install from; a refusal returns its reason as text and
// leaves the output empty. The first tests vary the file itself, the later ones the folders and
// links that lead to it, built with the helpers folder and package. Tests that need a foreign
// owner skip themselves unless run as root.
TEST(CheckPackageFile, AcceptsOwnRegularFileAndMakesItsPathAbsolute)
{
    TempDir dir;
    const QString path = dir.write("pkg.deb", "x");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const QString cwd = QDir::currentPath();
    // A bare name resolves against the working directory, which belongs to the whole process. It
    // is put back right after the call, before the results are compared.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QString absolute;
    EXPECT_EQ(RyxPackageCheck::checkPackageFile(QStringLiteral("pkg.deb"), &absolute), QString());
    QDir::setCurrent(cwd);
    EXPECT_EQ(absolute, QDir(dir.path()).absoluteFilePath("pkg.deb"));
    EXPECT_TRUE(absolute.startsWith('/'));
}

TEST(CheckPackageFile, RefusesUnsafeFiles)
{
    TempDir dir;
    const QString real = dir.write("real.deb", "x");
    ::chmod(QFile::encodeName(real).constData(), 0644);
    // The target has mode 0644 and would pass by itself, so the refusal can come only from the
    // link.
    const QString link = dir.filePath("link.deb");
    ASSERT_TRUE(QFile::link(real, link));
    // 0664 sets the write bit of the group and 0646 below that of others, so the two bits are
    // tested apart.
    const QString groupWritable = dir.write("g.deb", "x");
    ::chmod(QFile::encodeName(groupWritable).constData(), 0664);
    const QString otherWritable = dir.write("o.deb", "x");
    ::chmod(QFile::encodeName(otherWritable).constData(), 0646);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.deb"));

    // An unset path and a path with no file behind it share one message; the other refusals name
    // the path and the reason.
    const std::pair<QString, QString> cases[] = {
        {QString(), "update package name not set"},
        {dir.filePath("missing.deb"), "update package name not set"},
        {link, "update package refused: " + link + " is a symbolic link"},
        {dir.filePath("folder.deb"), "update package refused: " + dir.filePath("folder.deb") + " is not a regular file"},
        {groupWritable, "update package refused: " + groupWritable + " is writable by group or others"},
        {otherWritable, "update package refused: " + otherWritable + " is writable by group or others"},
    };
    for (const auto &c : cases) {
        // Declared anew for each case, so a path left by one case cannot hide or fake the result
        // of the next.
        QString absolute;
        EXPECT_EQ(RyxPackageCheck::checkPackageFile(c.first, &absolute), c.second) << qPrintable(c.first);
        EXPECT_TRUE(absolute.isEmpty());
    }
}

TEST(CheckPackageFile, RefusesAFileOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    const QString path = dir.write("other.deb", "x");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // Mode 0644 already satisfies the write rule, which leaves the owner as the sole ground for
    // refusal.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    QString absolute;
    EXPECT_EQ(RyxPackageCheck::checkPackageFile(path, &absolute), "update package refused: " + path + " belongs to another user");
}

namespace {

// A folder of the fixture with the given mode.
QString folder(const TempDir &dir, const QString &name, mode_t mode)
{
    // mkpath creates folders under the umask, so the chmod after it is what gives the exact mode,
    // sticky bit included.
    QDir().mkpath(dir.filePath(name));
    ::chmod(QFile::encodeName(dir.filePath(name)).constData(), mode);
    return dir.filePath(name);
}

// Writes a one-byte package that passes the checks on the file itself, so that the outcome rests
// on the folders around it.
QString package(const TempDir &dir, const QString &name)
{
    const QString path = dir.write(name, "x");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    return path;
}

struct FolderCase {
    const char *label;
    QString path;    // handed to the check
    QString outcome; // the refusal, or the canonical path when accepted
    bool accepted;
};

} // namespace

// The folders on the way decide as much as the file: another user who can
// rename entries in one of them can swap the package before it is installed.
TEST(CheckPackageFile, ChecksEveryFolderOnTheResolvedPath)
{
    TempDir dir;
    // The temporary folder lies on the path of all the cases; if it were writable by others, it
    // would be refused in place of the folder under test.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString open = folder(dir, "open", 0777);
    const QString group = folder(dir, "group", 0775);
    // In a sticky folder others may add entries but cannot rename or remove those of another
    // owner, so this one is accepted in spite of its write bits.
    folder(dir, "sticky", 01777);
    folder(dir, "safe", 0755);
    // The inner folder is 0755 itself; the refusal must therefore look further up and name its
    // parent "open".
    folder(dir, "open/inner", 0755);
    const QString inOpen = package(dir, "open/pkg.deb");
    package(dir, "open/inner/pkg.deb");
    package(dir, "group/pkg.deb");
    const QString inSticky = package(dir, "sticky/pkg.deb");
    const QString inSafe = package(dir, "safe/pkg.deb");
    // Links to folders, from a safe folder and from an open one.
    ASSERT_TRUE(QFile::link(dir.filePath("safe"), dir.filePath("to-safe")));
    // The link sits in a 0755 folder but leads to an open one, and the message names the folder it
    // leads to.
    ASSERT_TRUE(QFile::link(dir.filePath("open"), dir.filePath("to-open")));
    // The reverse: the target is safe, but whoever can write to "open" can replace the link.
    ASSERT_TRUE(QFile::link(dir.filePath("safe"), dir.filePath("open/to-safe")));
    // A relative target counts from the folder that holds the link: sticky/../safe gives safe.
    ASSERT_TRUE(QFile::link("../safe", dir.filePath("sticky/relative")));
    // %1 is the path as handed in, not the resolved one. The two-argument arg() fills both places
    // in one pass, so a percent sign in a path is not expanded again.
    const QString refused = QStringLiteral("update package refused: %1 lies in the folder %2, which is writable by group or others");

    const FolderCase cases[] = {
        {"open folder", inOpen, refused.arg(inOpen, open), false},
        {"below an open folder", dir.filePath("open/inner/pkg.deb"), refused.arg(dir.filePath("open/inner/pkg.deb"), open), false},
        {"group-writable folder", dir.filePath("group/pkg.deb"), refused.arg(dir.filePath("group/pkg.deb"), group), false},
        {"link to an open folder", dir.filePath("to-open/pkg.deb"), refused.arg(dir.filePath("to-open/pkg.deb"), open), false},
        {"link in an open folder", dir.filePath("open/to-safe/pkg.deb"), refused.arg(dir.filePath("open/to-safe/pkg.deb"), open), false},
        {"sticky folder", inSticky, inSticky, true},
        {"link in a safe folder", dir.filePath("to-safe/pkg.deb"), inSafe, true},
        {"relative link in a sticky folder", dir.filePath("sticky/relative/pkg.deb"), inSafe, true},
    };
    for (const FolderCase &c : cases) {
        QString canonical;
        const QString result = RyxPackageCheck::checkPackageFile(c.path, &canonical);
        // The outcome is compared with the output path on acceptance and with the returned text on
        // refusal.
        if (c.accepted) {
            EXPECT_EQ(result, QString()) << c.label;
            EXPECT_EQ(canonical, c.outcome) << c.label;
        } else {
            EXPECT_EQ(result, c.outcome) << c.label;
            EXPECT_TRUE(canonical.isEmpty()) << c.label;
        }
    }
}

TEST(CheckPackageFile, RefusesFoldersAndLinksOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString theirs = folder(dir, "theirs", 0755);
    package(dir, "theirs/pkg.deb");
    // The package inside keeps its owner; the folder alone changes hands.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    folder(dir, "sticky", 01777);
    folder(dir, "safe", 0755);
    package(dir, "safe/pkg.deb");
    const QString link = dir.filePath("sticky/to-safe");
    ASSERT_TRUE(QFile::link(dir.filePath("safe"), link));
    // lchown changes the link itself. chown would follow it and give away the folder "safe", which
    // is another case.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);

    QString canonical;
    const QString inTheirs = dir.filePath("theirs/pkg.deb");
    EXPECT_EQ(RyxPackageCheck::checkPackageFile(inTheirs, &canonical),
              "update package refused: " + inTheirs + " lies in the folder " + theirs + ", which belongs to another user");
    const QString viaTheirLink = dir.filePath("sticky/to-safe/pkg.deb");
    EXPECT_EQ(RyxPackageCheck::checkPackageFile(viaTheirLink, &canonical),
              "update package refused: " + viaTheirLink + " is reached through the symbolic link " + link +
                  ", which belongs to another user");
    EXPECT_TRUE(canonical.isEmpty());
}

TEST(CheckPackageFile, LinkLoopIsRefused)
{
    TempDir dir;
    // The first link is made while its target does not exist yet, which a symbolic link allows.
    ASSERT_TRUE(QFile::link(dir.filePath("b"), dir.filePath("a")));
    ASSERT_TRUE(QFile::link(dir.filePath("a"), dir.filePath("b")));
    QString canonical;
    // The loop cannot be resolved, so no file exists at the path.
    EXPECT_EQ(RyxPackageCheck::checkPackageFile(dir.filePath("a/pkg.deb"), &canonical), "update package name not set");
}
