// Configuration files: the grammar on a table of files, the ".cfg.d" overlay, typed lookups.
#include "failing_writes.h"
#include "log_capture.h"
#include "ryx_config.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

using ryx_test::asOrdinaryUser;
using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

// Items in insertion order as "name=type:value" (array elements joined with ",").
std::vector<std::string> items(const ryx_config *config)
{
    std::vector<std::string> out;
    // hh.next runs through the items in the order they were added, not by name, which lets the
    // tests check whether a replaced key kept its place.
    for (auto *item = config->items; item; item = static_cast<ryx_config_item *>(item->hh.next)) {
        std::string value;
        // The type letter says which member of val is in use, so no other member may be read. The
        // letter also goes into the text: the number 1 gives "s:x=d:1" and the string "two" gives
        // "s:x=s:two".
        switch (item->type) {
        case 'a':
            // A null pointer ends the element array, so no count is needed here.
            for (char **e = item->val.val_arr; *e; e++)
                value += std::string(e == item->val.val_arr ? "" : ",") + *e;
            break;
        case 'b':
            value = item->val.val_bool ? "true" : "false";
            break;
        case 'd':
            value = std::to_string(item->val.val_int);
            break;
        case 's':
            value = item->val.val_str;
            break;
        }
        out.push_back(std::string(item->name) + "=" + item->type + ":" + value);
    }
    return out;
}

// A configuration folder "etc" in a temporary folder; the runtime state is reset around each test.
class RyxConfig : public ::testing::Test
{
protected:
    // dir must stay above etc: members are initialised in the order they are declared, and etc
    // takes its path from dir.
    TempDir dir;
    QString etc = dir.filePath(QStringLiteral("etc"));

    void SetUp() override
    {
        ryx_config_deinit();
        // The folder has to exist before the next call, since ryx_config_init refuses a path that
        // is not a folder.
        QDir().mkpath(etc);
        ASSERT_EQ(ryx_config_init(QFile::encodeName(etc).constData()), 0);
    }
    void TearDown() override
    {
        // Tests that store a configuration in g_config do not close it themselves and leave it to
        // this call. debug_config is a global of its own that an open can switch on, so it is
        // reset by hand to keep later tests quiet.
        ryx_config_deinit();
        debug_config = false;
    }
    void write(const QString &name, const QByteArray &text) { dir.write(QStringLiteral("etc/") + name, text); }
    // Gives the path without ".cfg", which is also the form that config->path holds; callers that
    // need the file add the ending.
    std::string mainPath(const char *name) const { return QFile::encodeName(etc).toStdString() + "/" + name; }
    // Overlay files have to be written before this call, because opening "node" reads node.cfg and
    // the files in node.cfg.d in one go.
    ryx_config *open(const QByteArray &text)
    {
        write(QStringLiteral("node.cfg"), text);
        return ryx_config_open("node");
    }
};

} // namespace

// Values get their type from their text: 8079, -5 and +7 become 'd', and TRUE and false become
// 'b'. 0x1F and a 21-digit number stay strings, while 9223372036854775807, the largest signed
// 64-bit value, is still a number. Equals signs before a key are skipped, so "==k=v" sets k to
// "v"; after the key only the first one separates, so "e==a=b" gives "=a=b".
TEST_F(RyxConfig, GrammarTable)
{
    // An empty value deletes: x=5 followed by x= leaves no item, and "[ ]" does the same to an
    // array. While an array is open, each line adds elements until a ']' comes. A "[t]" line after
    // "open = [x," therefore adds "[t" and closes the array, and after=1 still belongs to section
    // s. An array that is never closed is dropped whole, with a warning.
    struct Row {
        const char *name;
        QByteArray text;
        std::vector<std::string> expected;
        std::vector<std::string> warnings; // each must be logged, with %s the file's path
    } rows[] = {
        {"blanks inside values", "[s]\n a = hello world\t\n", {"s:a=s:helloworld"}, {}},
        {"comments and carriage returns", "# top\n[s] # sec\r\nx = 1 # one\ny=#gone\nz=2\r\n", {"s:x=d:1", "s:z=d:2"}, {}},
        {"kinds of values",
         "[s]\nv=8079\nh=0x1F\nbig=123456789012345678901\nb=TRUE\nf=false\nn=-5\np=+7\ne==a=b\n==k=v\nm=9223372036854775807\n",
         {"s:v=d:8079", "s:h=s:0x1F", "s:big=s:123456789012345678901", "s:b=b:true", "s:f=b:false", "s:n=d:-5",
          "s:p=d:7", "s:e=s:=a=b", "s:k=s:v", "s:m=d:9223372036854775807"},
         {}},
        {"array across lines", "[s]\nlist = [ one, , two ,\n\n three ]\nl2=[a,b]\nafter=1\n",
         {"s:list=a:one,two,three", "s:l2=a:a,b", "s:after=d:1"}, {}},
        {"array over three lines", "[s]\nl = [a,\nb,\nc]\n", {"s:l=a:a,b,c"}, {}},
        {"open array swallows a section line", "[s]\nopen = [x,\n[t]\nafter=1\n", {"s:open=a:x,[t", "s:after=d:1"}, {}},
        {"array left open is dropped", "[s]\nk=1\no=[a,b\nc\n", {"s:k=d:1"},
         {"[WRN] [ryx_config] Config \"%s\": array s:o is not closed, dropped"}},
        {"empty values and empty arrays delete", "[s]\nx=5\ny=[a]\nx=\ny = [ ]\nw=[\n]\n", {}, {}},
        {"removal line then array", "[s]\ny=\nz=[a,b]\n", {"s:z=a:a,b"}, {}},
        {"key before any section", "k=1\n[s]\nm=2\n", {"s:m=d:2"},
         {"[WRN] [ryx_config] Config \"%s\": line 0 belongs to unknown section. Dump it"}},
        {"line without a key", "[s]\n\n=\n===\nk\n", {},
         {"[WRN] [ryx_config] Config \"%s\": unknown pattern on line 2, dump it",
          "[WRN] [ryx_config] Config \"%s\": unknown pattern on line 3, dump it"}},
        {"dashes become underscores", "[net-main]\nmy-key = 1\n", {"net_main:my_key=d:1"}, {}},
        {"empty section name", "[]\nk=v\n", {":k=s:v"}, {}},
        {"replaced key", "[s]\nx=1\nx=two\n", {"s:x=s:two"},
         {"[WRN] [ryx_config] Config item s:x from %p.cfg already exist and will be replace",
          "[DBG] [ryx_config]  Int param: s:x = 1", "[DBG] [ryx_config]  String param: s:x = two"}},
        {"long line kept whole", "[s]\nlong=" + QByteArray(3000, 'L') + "\n", {"s:long=s:" + std::string(3000, 'L')},
         {"[WRN] [ryx_config] Config \"%s\": line 1 is too long, preserving the tail ..."}},
    };
    // Two forms of the same path, since the expected messages need both: %s is replaced by the
    // name with ".cfg", and %p by the name without it, because the "already exist" text carries
    // its own ending.
    const QString file = QString::fromStdString(mainPath("node.cfg"));
    const QString path = QString::fromStdString(mainPath("node"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps the warnings of one row from satisfying, or spoiling,
        // the checks of the next.
        LogCapture log;
        ryx_config *config = open(row.text);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(items(config), row.expected);
        for (const std::string &w : row.warnings) {
            const QString line = QString::fromStdString(w).replace(QStringLiteral("%s"), file).replace(QStringLiteral("%p"), path);
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.lines().join(QLatin1Char('\n')).toStdString();
        }
        // A row without listed messages must not log any warning. For the other rows only the
        // listed lines are required, and extra ones do not fail.
        if (row.warnings.empty()) {
            EXPECT_TRUE(log.lines(QStringLiteral("WRN")).isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
        ryx_config_close(config);
    }
}

TEST_F(RyxConfig, OverlayFilesApplyInNameOrder)
{
    // Names are ordered as text, not by number: "10-a.cfg" comes before "2-b.cfg" because '1'
    // sorts before '2'. The second file is therefore applied last, and order ends as "b".
    write(QStringLiteral("node.cfg.d/10-a.cfg"), "[s]\nx=\norder=a\ny=[]\n");
    write(QStringLiteral("node.cfg.d/2-b.cfg"), "[s]\norder=b\n");
    // This name does not end in ".cfg", so keep must hold on to the 1 from the main file.
    write(QStringLiteral("node.cfg.d/notes.txt"), "[s]\nkeep=bad\n");
    LogCapture log;
    ryx_config *config = open("[s]\nx=5\ny=7\nkeep=1\n");
    ASSERT_NE(config, nullptr);
    // The empty x and y in the first overlay delete the values 5 and 7 of the main file, so an
    // overlay can remove settings as well as add them.
    EXPECT_EQ(items(config), (std::vector<std::string>{"s:keep=d:1", "s:order=s:b"}));
    EXPECT_EQ(config->path, mainPath("node"));
    const int a = log.indexOf(QStringLiteral("Opened config %1").arg(QString::fromStdString(mainPath("node.cfg.d/10-a.cfg"))));
    const int b = log.indexOf(QStringLiteral("Opened config %1").arg(QString::fromStdString(mainPath("node.cfg.d/2-b.cfg"))));
    // This check comes first because a position below 0 would let b > a pass although the first
    // file was not opened.
    EXPECT_GE(a, 0);
    EXPECT_GT(b, a);
    ryx_config_close(config);
}

// Each overlay file starts afresh: a section or an open array of one file does not reach
// into the next, and a key an overlay replaces keeps its place.
TEST_F(RyxConfig, OverlayFilesAreReadOneByOne)
{
    write(QStringLiteral("node.cfg.d/1.cfg"), "[t]\nopen=[a,b\n");
    // The first line would show state that leaked from 1.cfg: with section t still current, lost
    // would be stored there, and with the array still open, the line would become an element and
    // "c]" could close it. Instead lost has no section, "c]" has no key, and only first is kept.
    write(QStringLiteral("node.cfg.d/2.cfg"), "lost=1\n[u]\nc]\nfirst=9\n");
    LogCapture log;
    ryx_config *config = open("[s]\nfirst=1\nsecond=2\n");
    ASSERT_NE(config, nullptr);
    // The section is part of the key, so first in u is a new item beside s:first and replaces
    // nothing.
    EXPECT_EQ(items(config), (std::vector<std::string>{"s:first=d:1", "s:second=d:2", "u:first=d:9"}));
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_config] Config \"%1\": line 0 belongs to unknown section. Dump it")
                                 .arg(QString::fromStdString(mainPath("node.cfg.d/2.cfg")))));
    ryx_config_close(config);

    write(QStringLiteral("node.cfg.d/1.cfg"), "[s]\nfirst=one\n");
    // Deleting and then setting a key differs from replacing it: second loses its place and is
    // added again behind third, while first, which 1.cfg only replaces, stays at the front.
    write(QStringLiteral("node.cfg.d/2.cfg"), "[s]\nsecond=\nthird=3\nsecond=[x]\n");
    log.clear();
    config = ryx_config_open("node");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(items(config), (std::vector<std::string>{"s:first=s:one", "s:third=d:3", "s:second=a:x"}));
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_config] Config item s:first from %1.cfg already exist and will be replace")
                                 .arg(QString::fromStdString(mainPath("node")))));
    ryx_config_close(config);
}

// An overlay file that cannot be opened or read is logged and passed over; the
// configuration still opens with the main file and the other overlays. Names that do
// not end in ".cfg" are not read at all.
TEST_F(RyxConfig, BrokenOverlayFilesArePassedOver)
{
    write(QStringLiteral("node.cfg.d/1-ok.cfg"), "[s]\none=1\n");
    // The two broken entries fail at different steps: the dangling link cannot be opened (error 2,
    // no such file), whereas the folder below opens and fails at the first read with EISDIR.
    ASSERT_EQ(symlink("nowhere", QFile::encodeName(etc + QStringLiteral("/node.cfg.d/2-dangling.cfg")).constData()), 0);
    QDir().mkpath(etc + QStringLiteral("/node.cfg.d/3-folder.cfg"));
    write(QStringLiteral("node.cfg.d/4-ok.cfg"), "[s]\nfour=4\n");
    // The ending is compared exactly and at the very end of the name: case counts, the dot is
    // required, and nothing may follow.
    for (const char *ignored : {"5.cfg.bak", "6cfg", "7.CFG", "8.cfg~"})
        write(QStringLiteral("node.cfg.d/") + QLatin1String(ignored), "[s]\nignored=1\n");
    LogCapture log;
    ryx_config *config = open("[s]\nmain=0\n");
    ASSERT_NE(config, nullptr);
    // The file after the broken entries is still applied, so a failure skips one overlay and does
    // not end the walk.
    EXPECT_EQ(items(config), (std::vector<std::string>{"s:main=d:0", "s:one=d:1", "s:four=d:4"}));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Can't open config file \"%1\", error 2")
                                 .arg(QString::fromStdString(mainPath("node.cfg.d/2-dangling.cfg")))));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Can't read config file \"%1\", error %2")
                                 .arg(QString::fromStdString(mainPath("node.cfg.d/3-folder.cfg")))
                                 .arg(EISDIR)));
    ryx_config_close(config);
}

// For an ordinary user an unreadable overlay is passed over, an unreadable main file
// fails the open.
TEST_F(RyxConfig, UnreadableFilesForAnOrdinaryUser)
{
    // The ordinary user has to be able to enter the temporary folder; otherwise every open would
    // fail there and the modes set below would not matter.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    write(QStringLiteral("node.cfg"), "[s]\nmain=1\n");
    write(QStringLiteral("node.cfg.d/1.cfg"), "[s]\nsecret=1\n");
    write(QStringLiteral("node.cfg.d/2.cfg"), "[s]\nopen=2\n");
    write(QStringLiteral("closed.cfg"), "[s]\nk=1\n");
    // The modes are set explicitly so that the result does not depend on the umask of the test
    // run.
    for (const char *name : {"node.cfg", "node.cfg.d/2.cfg", "closed.cfg"})
        ASSERT_EQ(chmod(mainPath(name).c_str(), 0644), 0);
    // Mode 0 has no effect on root, which passes over permission bits, so the opens below run as
    // an ordinary user.
    ASSERT_EQ(chmod(mainPath("node.cfg.d/1.cfg").c_str(), 0), 0);
    ASSERT_EQ(chmod(mainPath("closed.cfg").c_str(), 0), 0);
    LogCapture log;
    const std::string result = asOrdinaryUser([] {
        std::string out;
        ryx_config *config = ryx_config_open("node");
        // Two items are expected, main and open; a third would mean that the overlay with mode 0
        // had been read.
        out += config ? "node:" + std::string(items(config).size() == 2 ? "2" : "?") : "node:none";
        ryx_config_close(config);
        out += ryx_config_open("closed") ? " closed:opened" : " closed:none";
        return out;
    });
    EXPECT_EQ(result, "node:2 closed:none");
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Can't open config file \"%1\", error %2")
                                 .arg(QString::fromStdString(mainPath("closed.cfg")))
                                 .arg(EACCES)))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

// The overlay folder is read while the main file's path is at most 1020 characters.
TEST_F(RyxConfig, OverlayFolderUpTo1020Characters)
{
    for (const size_t length : {size_t(1020), size_t(1021)}) {
        SCOPED_TRACE(length);
        // etc + "/" + name + ".cfg", name in folders of at most 200 characters
        const size_t base = mainPath("").size();
        std::string name;
        // Builds a name that brings the path to exactly the wanted length; the 4 is for ".cfg".
        // Each round adds at most 200 characters, as common file systems limit one path component
        // to 255 bytes. With 450 characters to fill, the rounds add 200, 200 and 50.
        while (base + name.size() + 4 < length) {
            const size_t left = length - base - name.size() - 4;
            name += std::string(std::min<size_t>(left, 200), 'n');
            // While more is to come, the last character is turned into a slash, not followed by
            // one, so the count stays exact. The final part gets none, since the name must not end
            // in a slash.
            if (base + name.size() + 4 < length)
                name.back() = '/';
        }
        ASSERT_EQ(mainPath(name.c_str()).size() + 4, length);
        write(QString::fromStdString(name + ".cfg"), "[s]\nmain=1\n");
        write(QString::fromStdString(name + ".cfg.d/a.cfg"), "[s]\nover=1\n");
        ryx_config *config = ryx_config_open(name.c_str());
        ASSERT_NE(config, nullptr);
        // One character over the limit leaves out the overlay only: the open still succeeds and
        // holds the single item of the main file.
        EXPECT_EQ(items(config).size(), length <= 1020 ? 2u : 1u);
        ryx_config_close(config);
    }
}

TEST_F(RyxConfig, OpenFailures)
{
    LogCapture log;
    EXPECT_EQ(ryx_config_open(""), nullptr);
    EXPECT_EQ(ryx_config_open(nullptr), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Empty config name!")));
    EXPECT_EQ(ryx_config_open("missing"), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Can't open config file \"%1\", error 2")
                                 .arg(QString::fromStdString(mainPath("missing.cfg")))));
    // A name this long is refused with its own message, not reported as a file that cannot be
    // opened.
    EXPECT_EQ(ryx_config_open(std::string(1100, 'n').c_str()), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Too long config name!")));

    EXPECT_EQ(ryx_config_init(""), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Empty path!")));
    const QByteArray notDir = QFile::encodeName(dir.write(QStringLiteral("plain"), "x"));
    // The return values keep the two causes apart: -1 for an empty path, -2 for one that exists
    // but is not a folder.
    EXPECT_EQ(ryx_config_init(notDir.constData()), -2);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Invalid path %1!").arg(QString::fromUtf8(notDir))));
    // A failed init leaves the earlier folder in force, so the path set in SetUp is still
    // reported.
    EXPECT_STREQ(ryx_config_path(), QFile::encodeName(etc).constData());
}

// A name under the folder's parent is the main file's own path.
TEST_F(RyxConfig, NameGivenAsPath)
{
    write(QStringLiteral("other/app.cfg"), "[s]\nk=1\n");
    // The name already starts with the configuration folder's path and must not get it in front a
    // second time, or the file would not be found.
    ryx_config *config = ryx_config_open(mainPath("other/app").c_str());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->path, mainPath("other/app"));
    EXPECT_EQ(items(config), std::vector<std::string>{"s:k=d:1"});
    ryx_config_close(config);
}

TEST_F(RyxConfig, LookupsWithoutConfigurationGiveDefaults)
{
    LogCapture log;
    // Nothing has been installed since the reset in SetUp, so each lookup has to cope with a
    // missing configuration and give back the caller's default.
    EXPECT_FALSE(ryx_config_get_item_bool_default(g_config, "ryx_client", "debug_more", false));
    EXPECT_EQ(ryx_config_get_item_uint32_default(g_config, "ryx_client", "max_tries", 5), 5u);
    EXPECT_EQ(ryx_config_get_item_uint32_default(g_config, "ryx_client", "streaming_threshold", 1048576), 1048576u);
    EXPECT_EQ(ryx_config_get_item_int64_default(g_config, "s", "k", -3), -3);
    EXPECT_STREQ(ryx_config_get_item_str_default(g_config, "s", "k", "dflt"), "dflt");
    EXPECT_EQ(ryx_config_get_item_double_default(g_config, "s", "k", 1.5), 1.5);
    // Starts at a wrong value, so the 0 below proves that the call writes the count even when it
    // finds nothing.
    size_t count = 7;
    EXPECT_EQ(ryx_config_get_array_str(g_config, "resources", "ca_folders", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ryx_config_get_item_type(g_config, "s", "k"), '\0');
    char *path = ryx_config_get_item_str_path_default(g_config, "s", "k", "/def");
    EXPECT_STREQ(path, "/def");
    // The path lookup returns heap text even when it falls back to the default, so the caller
    // frees it in both cases.
    free(path);
    // Only the unsigned lookup reports the missing configuration.
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 2);
    // The two uint32 lookups account for both lines; the bool, int64, string, double, array, type
    // and path lookups above add none.
    EXPECT_EQ(log.lines().size(), 2);
}

TEST_F(RyxConfig, TypedLookups)
{
    ryx_config *config = open("[s]\ni=8079\nneg=-1\nb=true\nstr=text\nd=2.5\narr=[first,second]\n"
                              "rel=../cert\nabs=/abs/x\npaths=[a/b, /c]\n[net-main]\nmy-key=1\n");
    ASSERT_NE(config, nullptr);
    g_config = config;
    LogCapture log;
    EXPECT_EQ(ryx_config_get_item_int64_default(g_config, "net_main", "my_key", 0), 1);
    // Dashes become underscores in the lookup too, as they do when a file is read, so both
    // spellings find the same item.
    EXPECT_EQ(ryx_config_get_item_int64_default(g_config, "net-main", "my-key", 0), 1);
    EXPECT_EQ(ryx_config_get_item_type(g_config, "s", "arr"), 'a');
    EXPECT_EQ(ryx_config_get_item_uint64_default(g_config, "s", "i", 0), 8079u);
    EXPECT_TRUE(ryx_config_get_item_bool_default(g_config, "s", "b", false));
    // The string lookup accepts other types: a number and a bool come back as text, and an array
    // gives its first element.
    EXPECT_STREQ(ryx_config_get_item_str_default(g_config, "s", "i", NULL), "8079");
    EXPECT_STREQ(ryx_config_get_item_str_default(g_config, "s", "b", NULL), "true");
    EXPECT_STREQ(ryx_config_get_item_str_default(g_config, "s", "arr", NULL), "first");
    EXPECT_STREQ(ryx_config_get_item_str_default(g_config, "s", "str", NULL), "text");
    EXPECT_EQ(ryx_config_get_item_double_default(g_config, "s", "d", 0), 2.5);
    EXPECT_EQ(ryx_config_get_item_double_default(g_config, "s", "i", 0), 8079.0);
    // The conversions so far count as normal use and must not log anything.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();

    // Wrong types and negative unsigned values give the default with a message.
    EXPECT_EQ(ryx_config_get_item_uint64_default(g_config, "s", "neg", 9), 9u);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[WRN] [ryx_config] Unsigned parameter \"s:neg\" requested, but the value is negative: 18446744073709551615")));
    EXPECT_EQ(ryx_config_get_item_int64_default(g_config, "s", "str", 4), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Parameter \"s:str\" 's' is not signed integer")));
    EXPECT_EQ(ryx_config_get_item_uint64_default(g_config, "s", "b", 4), 4u);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Parameter \"s:b\" 'b' is not unsigned integer")));
    EXPECT_TRUE(ryx_config_get_item_bool_default(g_config, "s", "i", true));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Parameter \"s:i\" 'd' is not bool")));
    EXPECT_EQ(ryx_config_get_item_double_default(g_config, "s", "b", 0.5), 0.5);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Parameter \"s:b\" 'b' can't be represented as double")));

    size_t count = 0;
    // The array belongs to the configuration and is not freed here. A null pointer follows the
    // last element, so it can be walked with or without the count.
    char **arr = ryx_config_get_array_str(g_config, "s", "arr", &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(arr[0], "first");
    EXPECT_STREQ(arr[1], "second");
    EXPECT_EQ(arr[2], nullptr);
    // A single value is served as an array of one, turned into text and also ended by a null
    // pointer, but with a warning.
    arr = ryx_config_get_array_str(g_config, "s", "i", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(arr[0], "8079");
    EXPECT_EQ(arr[1], nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_config] Parameter \"s:i\" 'd' is not array")));

    // Paths are made absolute against the main file's folder.
    const std::string root = QFile::encodeName(dir.path()).toStdString();
    // "../cert" is resolved against the etc folder and the ".." is folded away, which gives cert
    // beside etc. A path that is already absolute stays as it is.
    char *p = ryx_config_get_item_str_path_default(g_config, "s", "rel", NULL);
    EXPECT_STREQ(p, (root + "/cert").c_str());
    free(p);
    p = ryx_config_get_item_str_path_default(g_config, "s", "abs", NULL);
    EXPECT_STREQ(p, "/abs/x");
    free(p);
    char **paths = ryx_config_get_item_str_path_array(g_config, "s", "paths", &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(paths[0], (root + "/etc/a/b").c_str());
    EXPECT_STREQ(paths[1], "/c");
    // Unlike the plain string array, the path array is the caller's, and its release function
    // needs the count that the lookup returned.
    ryx_config_get_item_str_path_array_free(paths, count);
    EXPECT_EQ(ryx_config_get_item_str_path_array(g_config, "s", "paths", nullptr), nullptr);
    EXPECT_EQ(ryx_config_get_item_str_path_array(g_config, "s", "none", &count), nullptr);
}

// With "general" "debug-config" on in the installed configuration, the next open dumps
// what it read and lookups report missing keys.
TEST_F(RyxConfig, DebugConfigDumpsAndReportsMissingKeys)
{
    g_config = open("[general]\ndebug-config=true\n");
    ASSERT_NE(g_config, nullptr);
    // The flag is looked up in g_config, which is assigned only after this open has returned, so
    // the file that holds the setting cannot switch on its own dump. The next open finds it there.
    EXPECT_FALSE(debug_config);
    write(QStringLiteral("second.cfg"), "[s]\na=[x,y]\nb=false\nc=3\nd=t\n");
    LogCapture log;
    ryx_config *second = ryx_config_open("second");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(debug_config);
    const QStringList dump{
        QStringLiteral("[DBG] [ryx_config]  Config %1").arg(QString::fromStdString(mainPath("second"))),
        QStringLiteral("[DBG] [ryx_config]  Array param: s:a = "), QStringLiteral("[DBG] [ryx_config]  x"),
        QStringLiteral("[DBG] [ryx_config]  y"), QStringLiteral("[DBG] [ryx_config]  Bool param: s:b = 0"),
        QStringLiteral("[DBG] [ryx_config]  Int param: s:c = 3"), QStringLiteral("[DBG] [ryx_config]  String param: s:d = t")};
    const QStringList lines = log.lines();
    // Only the end of the log is compared, because the open may log other lines before the dump.
    EXPECT_EQ(lines.mid(lines.size() - dump.size()), dump);
    EXPECT_EQ(ryx_config_get_item(second, "s", "zz"), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_config] Not found param \"s:zz\"")));
    ryx_config_close(second);
}

TEST_F(RyxConfig, StreamAddresses)
{
    // An address is either four groups joined by "::" or one 0x number, and the case of the digits
    // does not matter: 00aB is read as 0x00AB.
    ryx_config *config = open("[net]\naddrs=[0001::0002::0003::00aB, 0x00000000000000ff]\nbad=[0001::0002::0003::0004,zz]\n"
                              "tail=[1::2::3::4x]\none=0001::0002::0003::0004\n");
    ASSERT_NE(config, nullptr);
    uint64_t *addrs = nullptr;
    size_t count = 9;
    LogCapture log;
    ASSERT_EQ(ryx_config_stream_addrs_parse(config, "net", "addrs", &addrs, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(addrs[0], 0x00010002000300ABULL);
    EXPECT_EQ(addrs[1], 0xFFULL);
    free(addrs);
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_config] Start parse stream addrs in cofnig net section addrs")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_config] Stream addr 0001::0002::0003::00AB parsed successfully")));

    // A pointer that is neither null nor usable shows that the failing call clears the output
    // itself; it must not be freed or read.
    addrs = reinterpret_cast<uint64_t *>(1);
    // One bad element rejects the whole list: the first address is valid, yet neither it nor a
    // partial count is returned.
    EXPECT_EQ(ryx_config_stream_addrs_parse(config, "net", "bad", &addrs, &count), -3);
    EXPECT_EQ(addrs, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ERR] [ryx_config] Incorrect format of bad address \"zz\", fix net config and restart node")));
    // Four good groups are not enough when something follows them; the "x" at the end makes the
    // address invalid.
    EXPECT_EQ(ryx_config_stream_addrs_parse(config, "net", "tail", &addrs, &count), -3);
    ASSERT_EQ(ryx_config_stream_addrs_parse(config, "net", "one", &addrs, &count), 0); // a single value counts as one
    ASSERT_EQ(count, 1);
    EXPECT_EQ(addrs[0], 0x0001000200030004ULL);
    free(addrs);
    // A missing key is not an error: the result is 0 with no addresses. -3 is for bad text and -1
    // for null arguments.
    EXPECT_EQ(ryx_config_stream_addrs_parse(config, "net", "none", &addrs, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ryx_config_stream_addrs_parse(config, "net", "addrs", nullptr, &count), -1);
    EXPECT_EQ(ryx_config_stream_addrs_parse(nullptr, "net", "addrs", &addrs, &count), -1);
    ryx_config_close(config);
}

// A NUL byte ended the line's text early: the line is refused whole, the lines after it
// are read as before.
TEST_F(RyxConfig, LineWithNulByteIsRefusedWhole)
{
    LogCapture log;
    // The length is given because the text holds a NUL, where the constructor without a length
    // would stop. The 16 bytes are 4 for the section line, 8 up to and including "[b]" with its
    // newline, and 4 for the last line.
    ryx_config *config = open(QByteArray("[a]\nx=1\0[b]\ny=2\n", 16));
    ASSERT_NE(config, nullptr);
    // The "[b]" after the NUL is refused along with x=1, so section a stays current and y is
    // stored there.
    EXPECT_EQ(items(config), std::vector<std::string>({"a:y=d:2"}));
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_config] Config \"%1\": line 1 holds a NUL byte, dump it")
                                 .arg(QString::fromStdString(mainPath("node.cfg")))))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    ryx_config_close(config);
}

// A main file that opens but cannot be read (here a folder) fails the open instead of
// giving an empty configuration.
TEST_F(RyxConfig, ReadErrorFailsTheOpen)
{
    // A folder with the file's name can be opened for reading but not read, which reaches the read
    // error without any special permissions.
    QDir().mkpath(etc + QStringLiteral("/node.cfg"));
    LogCapture log;
    // Called directly, because the open helper of the fixture would first try to write node.cfg as
    // a file.
    EXPECT_EQ(ryx_config_open("node"), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_config] Can't read config file \"%1\", error %2")
                                 .arg(QString::fromStdString(mainPath("node.cfg")))
                                 .arg(EISDIR)))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

// Element counts past 65535 do not wrap.
TEST_F(RyxConfig, ArrayCountsPast16Bits)
{
    QByteArray text("[s]\nbig=[");
    // More than 16 bits can hold: a count that wrapped would come out as 70000 - 65536 = 4464.
    const size_t n = 70000;
    // The elements stand on a single line of about 140000 characters, so the reader also has to
    // keep a very long line whole.
    for (size_t i = 0; i < n; i++)
        text += i ? ",e" : "e";
    text += "]\n";
    ryx_config *config = open(text);
    ASSERT_NE(config, nullptr);
    size_t count = 0;
    char **values = ryx_config_get_array_str(config, "s", "big", &count);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(count, n);
    EXPECT_STREQ(values[n - 1], "e");
    // The null pointer must follow the last of the 70000 elements too, not an earlier place worked
    // out from a shortened count.
    EXPECT_EQ(values[n], nullptr);
    ryx_config_close(config);
}

// Doubles read the same in a locale whose decimal mark is a comma (the locale runs of
// these tests set one; "1,5" is then no number at all).
TEST_F(RyxConfig, DoubleLookupIgnoresTheLocale)
{
    g_config = open("[s]\nhalf=1.5\nsmall=-2.5e-3\n");
    ASSERT_NE(g_config, nullptr);
    // A conversion that followed a comma locale would stop at the point and give 1, not 1.5. The
    // second value adds a sign and an exponent.
    EXPECT_EQ(ryx_config_get_item_double_default(g_config, "s", "half", 0), 1.5);
    EXPECT_EQ(ryx_config_get_item_double_default(g_config, "s", "small", 0), -2.5e-3);
}
