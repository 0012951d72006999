// No C++ exception leaves the C interface: every allocation that the configuration reader,
// the logger and the tar writer make through operator new is failed in turn, and each call
// must come back with its failure value (or its result) instead of throwing.
#include "log_capture.h"
#include "ryx_common.h"
#include "ryx_config.h"
#include "ryx_tar.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {
// Counts down the operator new calls of this thread; the one at zero throws.
thread_local long t_new_countdown = -1;
thread_local bool t_new_failed = false;
} // namespace

void *operator new(size_t n)
{
    if (t_new_countdown == 0) {
        t_new_countdown = -1;
        t_new_failed = true;
        throw std::bad_alloc();
    }
    if (t_new_countdown > 0)
        t_new_countdown--;
    if (void *p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

// Runs call with the k-th allocation failing, for k = 0, 1, ... until a run makes no
// failing allocation; returns how many allocations were failed. A thrown exception fails
// the test.
int sweep(const char *what, const std::function<void()> &call)
{
    int failed = 0;
    for (long k = 0; k < 100000; k++) {
        t_new_failed = false;
        t_new_countdown = k;
        try {
            call();
        } catch (...) {
            t_new_countdown = -1;
            ADD_FAILURE() << what << ": an exception left the C interface at allocation " << k;
            return failed;
        }
        t_new_countdown = -1;
        if (!t_new_failed)
            return failed;
        failed++;
    }
    ADD_FAILURE() << what << ": no end of allocations";
    return failed;
}

} // namespace

TEST(RyxCBoundary, ConfigurationOpenAndLookupsReturnFailureValues)
{
    TempDir dir;
    dir.write(QStringLiteral("etc/node.cfg"), "[s]\nk=v\nlist=[a,b,c]\nn=5\n[t]\nk=1\n");
    dir.write(QStringLiteral("etc/node.cfg.d/10-more.cfg"), "[s]\nk=w\n");
    ASSERT_EQ(ryx_config_init(QFile::encodeName(dir.filePath(QStringLiteral("etc"))).constData()), 0);
    LogCapture log;
    int failures = sweep("ryx_config_open", [] {
        ryx_config *config = ryx_config_open("node");
        if (config) {
            EXPECT_STREQ(ryx_config_get_item_str_default(config, "s", "k", "def"), "w");
            ryx_config_close(config);
        }
    });
    EXPECT_GT(failures, 5);
    EXPECT_FALSE(log.lines().filter(QStringLiteral("[ ! ] [ryx_config][ryx_config_open:")).isEmpty());
    ryx_config *config = ryx_config_open("node");
    ASSERT_NE(config, nullptr);
    sweep("ryx_config_get_item", [config] {
        const char *text = ryx_config_get_item_str_default(config, "s", "k", "def");
        EXPECT_TRUE(!strcmp(text, "w") || !strcmp(text, "def")) << text;
    });
    ryx_config_close(config);
    ryx_config_deinit();
}

TEST(RyxCBoundary, LoggerCallsReturnFailureValues)
{
    TempDir dir;
    const std::string path = QFile::encodeName(dir.filePath(QStringLiteral("run.log"))).toStdString();
    ASSERT_EQ(ryx_common_init("t", path.c_str()), 0);
    _log_it(nullptr, 0, "t", RYX_LOG_INFO, "first line");
    sweep("ryx_log_get_item", [] {
        char *item = ryx_log_get_item(0, 0);
        free(item);
    });
    sweep("s_ryx_common_log_cleanner_interval", [] { s_ryx_common_log_cleanner_interval(0); });
    ryx_common_deinit();
}

TEST(RyxCBoundary, TarWriterReturnsFailureValue)
{
    TempDir dir;
    dir.write(QStringLiteral("src/a.txt"), "first");
    dir.write(QStringLiteral("src/sub/b.txt"), "second");
    const std::string src = QFile::encodeName(dir.filePath(QStringLiteral("src"))).toStdString();
    const std::string out = QFile::encodeName(dir.filePath(QStringLiteral("out.tar"))).toStdString();
    int failures = sweep("ryx_tar_directory", [&] {
        int ok = ryx_tar_directory(src.c_str(), out.c_str());
        EXPECT_TRUE(ok == 0 || ok == 1);
    });
    EXPECT_GT(failures, 0);
}
