#pragma once

#include <QString>

namespace ryx_test {

// What a test runs as another user (nobody, through setpriv) must not depend on that
// user entering the checkout: a clone under a 0700 /root is out of its reach. These
// copy a file or a program into a folder of the test's own, made enterable and
// readable by everyone, and return the copy's path (empty when copying failed).
QString stageFileForUser(const QString &path, const QString &dir);
// A program copied executable. A shell wrapper that runs a cross-built program
// under the emulator ("exec <emulator> ... <program> ...") gets the files it names
// copied beside it too, and a rewritten copy that names those.
QString stageProgramForUser(const QString &path, const QString &dir);

} // namespace ryx_test
