#!/usr/bin/python3
"""Stand-in for apt-get in scripts/setup's tests, run by the wrapper apt-get beside it; it
changes no package. It takes apt's locks as apt 2.6 does (fcntl write locks; dpkg's two
waited for up to DPkg::Lock::Timeout seconds, the package lists' and the download folder's
not) and fails with apt's messages while one is held. "install" fails as with stale package
lists until an "update" has run. Each call adds "<command> timeout=<s> <result>" to
$SETUP_TEST_APT_LOG, and each install its package names, on one line, to
$SETUP_TEST_APT_PACKAGES."""
import fcntl
import os
import struct
import sys
import time

LISTS = "/var/lib/apt/lists/"
ARCHIVES = "/var/cache/apt/archives/"
DPKG = "/var/lib/dpkg/"


def log(text):
    with open(os.environ["SETUP_TEST_APT_LOG"], "a") as f:
        f.write(f"{command} timeout={timeout} {text}\n")


def holder(fd):
    # struct flock of 64-bit Linux: type, whence, start, len, pid.
    got = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
    return struct.unpack("hhqqi4x", got)[4]


def lock(path, wait, failure):
    """Takes the lock, waiting up to `wait` seconds; on failure says what apt says and exits."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o640)
    end = time.monotonic() + wait
    said = False
    while True:
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except OSError:
            pass
        pid = holder(fd)
        if pid == -1:  # an OFD lock: no process to name
            message = f"Could not get lock {path} - open (11: Resource temporarily unavailable)"
        else:
            try:
                with open(f"/proc/{pid}/comm") as f:
                    message = f"Could not get lock {path}. It is held by process {pid} ({f.read().strip()})"
            except OSError:
                message = f"Could not get lock {path}. It is held by process {pid}"
        if time.monotonic() >= end:
            print(f"E: {message}\nE: {failure}", file=sys.stderr)
            log("lock")
            sys.exit(100)
        if not said:
            print(f"Waiting for cache lock: {message}", flush=True)
            said = True
        time.sleep(0.2)


args = sys.argv[1:]
timeout = 0
command = ""
names = []
while args:
    arg = args.pop(0)
    if arg == "-o":
        key, _, value = args.pop(0).partition("=")
        if key == "DPkg::Lock::Timeout":
            timeout = int(value)
    elif arg.startswith("-"):
        pass
    elif not command:
        command = arg
    else:
        names.append(arg)

if command == "update":
    lock(LISTS + "lock", 0, f"Unable to lock directory {LISTS}")
    open(LISTS + "updated", "w").close()
elif command == "install":
    with open(os.environ["SETUP_TEST_APT_PACKAGES"], "a") as f:
        f.write(" ".join(names) + "\n")
    lock(DPKG + "lock-frontend", timeout,
         f"Unable to acquire the dpkg frontend lock ({DPKG}lock-frontend), is another process using it?")
    lock(DPKG + "lock", timeout, f"Unable to lock the administration directory ({DPKG}), is another process using it?")
    if not os.path.exists(LISTS + "updated"):
        print("E: Unable to locate package " + sys.argv[-1], file=sys.stderr)
        log("stale")
        sys.exit(100)
    lock(ARCHIVES + "lock", 0, f"Unable to lock directory {ARCHIVES}")
else:
    sys.exit("apt-get stand-in: no such command here: " + command)
log("ok")
