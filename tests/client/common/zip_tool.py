#!/usr/bin/env python3
"""Zip helper for the tests, built on Python's own zipfile and zlib.

  zip_tool.py info ARCHIVE            JSON: testzip result and every entry's fields
  zip_tool.py check ARCHIVE SRCDIR    exit 0 when testzip passes and every file entry equals SRCDIR/name
  zip_tool.py deflate IN OUT          raw deflate of IN, as zlib.compressobj(-1, DEFLATED, -15, 8)
  zip_tool.py make KIND OUT           writes one of the archives below
"""
import json
import os
import random
import struct
import sys
import zipfile
import warnings
import zlib

warnings.simplefilter("ignore")


def info(path):
    with zipfile.ZipFile(path) as zf:
        bad = zf.testzip()
        entries = [{
            "name": i.filename,
            "method": i.compress_type,
            "crc": i.CRC,
            "csize": i.compress_size,
            "size": i.file_size,
            "attr": i.external_attr,
            "made": i.create_version | (i.create_system << 8),
            "needed": i.extract_version,
            "flags": i.flag_bits,
            "date": list(i.date_time),
            "offset": i.header_offset,
        } for i in zf.infolist()]
        print(json.dumps({"bad": bad, "comment": zf.comment.decode("latin-1"), "entries": entries}))


def check(path, srcdir):
    with zipfile.ZipFile(path) as zf:
        if zf.testzip() is not None:
            print("testzip failed")
            return 1
        for i in zf.infolist():
            if i.is_dir() or (i.external_attr >> 16) & 0o170000 == 0o120000:
                continue
            with open(os.path.join(srcdir, i.filename), "rb") as f:
                if f.read() != zf.read(i):
                    print("content differs:", i.filename)
                    return 1
    return 0


def raw_deflate(data):
    c = zlib.compressobj(-1, zlib.DEFLATED, -15, 8)
    return c.compress(data) + c.flush()


def patch_entry(raw, index, field, value, fmt="<I"):
    """Sets a field of entry index in the central header and, for the shared ones, the local header."""
    central = {"needed": 6, "crc": 16, "csize": 20, "size": 24, "attr": 38, "offset": 42}
    local = {"needed": 4, "crc": 14, "csize": 18, "size": 22}
    data = bytearray(raw)
    pos = -1
    for _ in range(index + 1):
        pos = data.index(b"PK\x01\x02", pos + 1)
    struct.pack_into(fmt, data, pos + central[field], value)
    if field in local:
        offset = struct.unpack_from("<I", data, pos + 42)[0]
        struct.pack_into(fmt, data, offset + local[field], value)
    return bytes(data)


def patch_file(path, *patches):
    """Applies (index, field, value) patches to the archive at path."""
    with open(path, "rb") as f:
        raw = f.read()
    for index, field, value in patches:
        raw = patch_entry(raw, index, field, value, "<H" if field == "needed" else "<I")
    with open(path, "wb") as f:
        f.write(raw)


def local_header(name, method, crc, csize, size, extra=b"", flags=0x0800):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, csize, size,
                       len(name), len(extra)) + name + extra


def central_header(name, method, crc, csize, size, offset, flags=0x0800, attr=0o100644 << 16):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, flags, method, 0, 0x21, crc, csize,
                       size, len(name), 0, 0, 0, 0, attr, offset) + name


def raw_archive(out, body, centrals):
    """Writes the local entries (body), the central headers and the end record."""
    cd = b"".join(centrals)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(centrals), len(centrals), len(cd), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + cd + end)


def local_disagrees(out, field):
    """One entry whose local header differs from its central header in field alone."""
    data = plain = b"the contents\n"
    local_method = 0
    if field == "method":
        # Deflated locally, stored centrally; CRC-32 and sizes of the inflated contents in both.
        plain = b"inflated contents\n" * 4
        data = raw_deflate(plain)
        local_method = 8
    name, local_name = b"good.txt", b"good.txt"
    if field == "name":
        local_name = b"../../evil.txt"
    elif field == "folder-name":
        data = plain = b""
        name, local_name = b"good/", b"../../evil/"
    local_csize = len(data) - 4 if field == "size" else len(data)
    body = local_header(local_name, local_method, zlib.crc32(plain), local_csize, len(plain)) + data
    raw_archive(out, body, [central_header(name, 0, zlib.crc32(plain), len(data), len(plain), 0)])


def local_extra(out, overlap):
    """Entry a with a 64-byte local extra field and none centrally, then entry b. With overlap,
    a's data runs on over b's local header: a span taken without the local extra ends where b begins."""
    extra = struct.pack("<HH", 0x5A5A, 60) + bytes(60)
    b_data = b"second entry\n" * 4
    b_entry = local_header(b"b.txt", 0, zlib.crc32(b_data), len(b_data), len(b_data)) + b_data
    filler = b"first entry\n"
    a_data = filler + b_entry[:64] if overlap else filler
    a_entry = local_header(b"a.txt", 0, zlib.crc32(a_data), len(a_data), len(a_data), extra) + filler
    raw_archive(out, a_entry + b_entry,
                [central_header(b"a.txt", 0, zlib.crc32(a_data), len(a_data), len(a_data), 0),
                 central_header(b"b.txt", 0, zlib.crc32(b_data), len(b_data), len(b_data), len(a_entry))])


def stored(name, data):
    """A stored local entry and its central header at offset 0 (moved later by the caller)."""
    return (local_header(name, 0, zlib.crc32(data), len(data), len(data)) + data,
            lambda offset: central_header(name, 0, zlib.crc32(data), len(data), len(data), offset))


def seen_apart(out, kind):
    """Archives whose local entries, walked in order as a streaming reader does, hold
    another set of contents than the directory names."""
    if kind == "zip64-folder":
        # The folder's local ZIP64 sizes cover the next entry, which a streaming reader
        # then skips as the folder's data.
        nxt, nxt_central = stored(b"next.txt", b"next entry\n")
        zip64 = struct.pack("<HHQQ", 1, 16, len(nxt), len(nxt))
        folder = local_header(b"d/", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, zip64)
        raw_archive(out, folder + nxt, [central_header(b"d/", 0, 0, 0, 0, 0, attr=(0o40755 << 16) | 0x10),
                                        nxt_central(len(folder))])
    elif kind.startswith("hidden-entry"):
        # A local entry that the directory does not name: between two others, before the
        # first or after the last.
        a, a_central = stored(b"a.txt", b"first\n")
        hidden, _ = stored(b"hidden.txt", b"not in the directory\n")
        b, b_central = stored(b"b.txt", b"second\n")
        if kind == "hidden-entry-first":
            raw_archive(out, hidden + a + b, [a_central(len(hidden)), b_central(len(hidden) + len(a))])
        elif kind == "hidden-entry-last":
            raw_archive(out, a + b + hidden, [a_central(0), b_central(len(a))])
        else:
            raw_archive(out, a + hidden + b, [a_central(0), b_central(len(a) + len(hidden))])
    elif kind == "descriptor-flag":
        # The local header alone has the data descriptor flag, with sizes of 3 bytes; the
        # descriptor and the directory give the true 11.
        data = b"eleven byte"
        crc = zlib.crc32(data)
        body = (local_header(b"a.txt", 0, zlib.crc32(data[:3]), 3, 3, flags=0x0808) + data
                + struct.pack("<IIII", 0x08074B50, crc, len(data), len(data)))
        raw_archive(out, body, [central_header(b"a.txt", 0, crc, len(data), len(data), 0)])
    elif kind == "descriptor-crc-signature":
        # A deflated entry whose CRC-32 equals the descriptor signature, with a descriptor
        # without signature, then a stored entry.
        plain = b"forged crc contents\n" + bytes.fromhex("fd7a4667")
        data = raw_deflate(plain)
        crc = zlib.crc32(plain)
        first = (local_header(b"forged.txt", 8, 0, 0, 0, flags=0x0808) + data
                 + struct.pack("<III", crc, len(data), len(plain)))
        second, second_central = stored(b"after.txt", b"after the descriptor\n")
        raw_archive(out, first + second,
                    [central_header(b"forged.txt", 8, crc, len(data), len(plain), 0, flags=0x0808),
                     second_central(len(first))])


def zip64_disagrees(out, field="csize"):
    """The local ZIP64 block of the last entry (as zipfile writes it when forced) says a
    compressed size (csize) or an uncompressed size (size) 16 bytes longer than the
    directory's, the other one agreeing. Version needed 2.0 in both headers, as Python
    before 3.11.4 writes it (later ones write 4.5, refused for that alone)."""
    with open(out, "rb") as f:
        data = bytearray(f.read())
    pos = data.rindex(b"PK\x03\x04")
    name_length, extra_length = struct.unpack_from("<HH", data, pos + 26)
    extra = pos + 30 + name_length
    assert struct.unpack_from("<H", data, extra)[0] == 1
    at = extra + (12 if field == "csize" else 4)
    value = struct.unpack_from("<Q", data, at)[0]
    struct.pack_into("<Q", data, at, value + 16)
    struct.pack_into("<H", data, pos + 4, 20)
    struct.pack_into("<H", data, data.rindex(b"PK\x01\x02") + 6, 20)
    with open(out, "wb") as f:
        f.write(data)


def crc_forged(prefix, crc):
    """prefix and 4 bytes more whose CRC-32 is crc: the CRC-32 is affine in those bits,
    so they are solved for over GF(2)."""
    base = zlib.crc32(prefix + bytes(4))
    columns = [zlib.crc32(prefix + (1 << bit).to_bytes(4, "little")) ^ base for bit in range(32)]
    rows = [(columns[bit], 1 << bit) for bit in range(32)]  # (CRC-32 change, bits that make it)
    basis = {}
    for value, bits in rows:
        for top in sorted(basis, reverse=True):
            if value >> top & 1:
                value, bits = value ^ basis[top][0], bits ^ basis[top][1]
        if value:
            basis[value.bit_length() - 1] = (value, bits)
    want, bits = crc ^ base, 0
    for top in sorted(basis, reverse=True):
        if want >> top & 1:
            want, bits = want ^ basis[top][0], bits ^ basis[top][1]
    assert want == 0
    forged = prefix + bits.to_bytes(4, "little")
    assert zlib.crc32(forged) == crc
    return forged


def stored_fake_descriptor(where):
    """Stored data that holds a signed descriptor valid for the bytes before it, where a
    streaming reader ends the entry: at a data offset, right after a "P" byte, or in the
    data's last 4 bytes (its CRC-32 is then the real descriptor's signature, and the bytes
    before it are made to have that CRC-32). Elsewhere the descriptor is followed by a whole
    local entry hidden.txt."""
    hidden, _ = stored(b"hidden.txt", b"not in the directory\n")
    if where == "end":
        return crc_forged(b"first part\n" * 8, 0x08074B50) + struct.pack("<I", 0x08074B50)
    head = b"first part\nP" if where == "after-p" else (b"first part\n" * 6000)[:int(where)]
    return head + struct.pack("<IIII", 0x08074B50, zlib.crc32(head), len(head), len(head)) + hidden


def read_apart(out, kind):
    """A good first entry, then one whose data ends early for a streaming reader, which then
    walks on into a whole local entry hidden.txt that the directory does not name. The
    layouts: "-alone" without the first entry; "-after-folder" with a folder entry in its
    place; "-in-folder" without it, the entry in a subfolder."""
    layout = next((s for s in ("-alone", "-after-folder", "-in-folder") if kind.endswith(s)), "")
    kind = kind[:len(kind) - len(layout)]
    first, first_central = stored(b"first.txt", b"first entry\n")
    if layout == "-after-folder":
        first = local_header(b"d/", 0, 0, 0, 0)
        first_central = lambda offset: central_header(b"d/", 0, 0, 0, 0, offset, attr=(0o40755 << 16) | 0x10)
    elif layout:
        first, first_central = b"", None
    name = b"sub/a.txt" if layout == "-in-folder" else b"a.txt"
    hidden, _ = stored(b"hidden.txt", b"not in the directory\n")
    folder_attr = (0o40755 << 16) | 0x10
    plain = b"deflated contents\n" * 4
    stream = raw_deflate(plain)
    start = len(first)
    if kind == "early-end":
        # The deflate stream ends before the compressed size, which spans hidden.txt too.
        data = stream + hidden
        entry = local_header(name, 8, zlib.crc32(plain), len(data), len(plain)) + data
        central = central_header(name, 8, zlib.crc32(plain), len(data), len(plain), start)
    elif kind == "early-end-descriptor":
        data = stream + hidden
        sizes = struct.pack("<III", zlib.crc32(plain), len(data), len(plain))
        entry = (local_header(name, 8, 0, 0, 0, flags=0x0808) + data
                 + struct.pack("<I", 0x08074B50) + sizes)
        central = central_header(name, 8, zlib.crc32(plain), len(data), len(plain), start, flags=0x0808)
    elif kind == "folder-stored-data":
        # A stored folder whose data is hidden.txt.
        entry = local_header(b"d/", 0, zlib.crc32(hidden), len(hidden), len(hidden)) + hidden
        central = central_header(b"d/", 0, zlib.crc32(hidden), len(hidden), len(hidden), start, attr=folder_attr)
    elif kind == "folder-empty-stream-spans":
        # A folder as Java writes it (an empty deflate stream and a descriptor), whose
        # compressed size spans the stream, a descriptor and hidden.txt.
        empty = raw_deflate(b"")
        data = empty + struct.pack("<IIII", 0x08074B50, 0, len(empty), 0) + hidden
        entry = (local_header(b"d/", 8, 0, 0, 0, flags=0x0808) + data
                 + struct.pack("<IIII", 0x08074B50, 0, len(data), 0))
        central = central_header(b"d/", 8, 0, len(data), 0, start, flags=0x0808, attr=folder_attr)
    elif kind == "folder-stream-bytes":
        # A folder whose deflate stream yields hidden.txt.
        data = raw_deflate(hidden)
        entry = local_header(b"d/", 8, 0, len(data), 0) + data
        central = central_header(b"d/", 8, 0, len(data), 0, start, attr=folder_attr)
    elif kind.startswith("stored-descriptor-"):
        # Stored with a descriptor: "-inside" at offset 11, "-late" 3 bytes before 64 KiB,
        # "-at-WHERE" as stored_fake_descriptor says.
        where = {"inside": "11", "inside-late": "65533"}.get(kind[18:], kind[21:])
        data = stored_fake_descriptor(where)
        sizes = struct.pack("<III", zlib.crc32(data), len(data), len(data))
        entry = (local_header(name, 0, 0, 0, 0, flags=0x0808) + data
                 + struct.pack("<I", 0x08074B50) + sizes)
        central = central_header(name, 0, zlib.crc32(data), len(data), len(data), start, flags=0x0808)
    elif kind == "descriptor-12-differs":
        # An unsigned descriptor whose sizes differ from the directory's.
        sizes = struct.pack("<III", zlib.crc32(plain), len(stream), len(plain) + 1)
        entry = local_header(name, 8, 0, 0, 0, flags=0x0808) + stream + sizes
        central = central_header(name, 8, zlib.crc32(plain), len(stream), len(plain), start, flags=0x0808)
    raw_archive(out, first + entry, [first_central(0), central] if first else [central])


def java_form(out):
    """As Java's ZipOutputStream writes a folder and a file: deflated, the UTF-8 and data
    descriptor flags in both headers, local CRC-32 and sizes zero, signed descriptors; the
    folder an empty 2-byte stream; made by FAT without attributes."""
    body, centrals = b"", []
    for name, plain in ((b"d/", b""), (b"d/f.txt", b"java contents\n" * 8)):
        data = raw_deflate(plain)
        sizes = struct.pack("<III", zlib.crc32(plain), len(data), len(plain))
        centrals.append(struct.pack("<IHHHHHH", 0x02014B50, 20, 20, 0x0808, 8, 0, 0x21) + sizes
                        + struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0, len(body)) + name)
        body += local_header(name, 8, 0, 0, 0, flags=0x0808) + data + struct.pack("<I", 0x08074B50) + sizes
    raw_archive(out, body, centrals)


def unicode_path(name, unicode, crc=None):
    """An extra field with a Unicode path block for the stored name."""
    crc = zlib.crc32(name) if crc is None else crc
    block = struct.pack("<BI", 1, crc) + unicode
    return struct.pack("<HH", 0x7075, len(block)) + block


def unicode_names(out, kind):
    """Names stored in code page 437 (no UTF-8 flag) with a Unicode path field: one that
    matches, one whose CRC-32 is that of another name, and a folder; or, refused, a Unicode
    name that climbs out, and one the local header gives otherwise."""
    entries = []
    if kind == "unicode-path":
        entries = [(b"caf\x82.txt", unicode_path(b"caf\x82.txt", "unicode-\u00e9.txt".encode()), None, b"one\n"),
                   (b"stale.txt", unicode_path(b"renamed.txt", b"not-used.txt"), None, b"two\n"),
                   (b"dir/", unicode_path(b"dir/", "d\u00efr/".encode()), None, b""),
                   (b"dir/f.txt", unicode_path(b"dir/f.txt", "d\u00efr/f.txt".encode()), None, b"three\n")]
    elif kind == "unicode-dotdot":
        entries = [(b"good.txt", unicode_path(b"good.txt", b"../../escaped.txt"), None, b"one\n")]
    elif kind == "unicode-local-differs":
        entries = [(b"good.txt", unicode_path(b"good.txt", b"central.txt"), unicode_path(b"good.txt", b"local.txt"),
                    b"one\n")]
    body, centrals = b"", []
    for name, extra, local_extra, data in entries:
        attr = (0o40755 << 16) | 0x10 if name.endswith(b"/") else 0o100644 << 16
        centrals.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 0, 0, 0x21, zlib.crc32(data),
                                    len(data), len(data), len(name), len(extra), 0, 0, 0, attr, len(body))
                        + name + extra)
        body += local_header(name, 0, zlib.crc32(data), len(data), len(data), local_extra or extra, flags=0) + data
    raw_archive(out, body, centrals)


class Unseekable:
    """A file that can only be written on."""

    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def flush(self):
        self.f.flush()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.f.close()


# Good entries f000.txt, f001.txt, ... and then what fails late in an extraction.
LATE_FAILURES = ("stored-bad-crc", "long-name", "file-then-below", "link-then-bad-crc", "big-file",
                 "file-over-folder", "below-a-file", "bad-crc-in-new-folders")


def late_failure(out, what):
    many = what in ("stored-bad-crc", "long-name", "big-file")
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        if what == "link-then-bad-crc":
            # Over the old file "l" of the target.
            zf.writestr(symlink_info("l"), "keep.txt")
        for n in range(300 if many else 20):
            zf.writestr("f%03d.txt" % n, b"entry %d\n" % n * 50)
        if what == "bad-crc-in-new-folders":
            # Folders the target lacks, one in an old folder, with files.
            for n in range(20):
                zf.writestr("new/sub%d/g%03d.txt" % (n % 3, n), b"in a new folder %d\n" % n * 20)
                zf.writestr("d/newer/h%03d.txt" % n, b"in a new folder of an old one %d\n" % n * 20)
        if what in ("stored-bad-crc", "link-then-bad-crc", "bad-crc-in-new-folders"):
            zf.writestr("last.bin", b"stored, its CRC-32 wrong in both headers\n" * 20, zipfile.ZIP_STORED)
        elif what == "long-name":
            zf.writestr("n" * 256, b"a name one byte too long\n")
        elif what == "file-then-below":
            zf.writestr("x", b"a file\n")
            zf.writestr("x/y", b"below the file\n")
        elif what == "big-file":
            zf.writestr("big.bin", random.Random(5).randbytes(1 << 20))
        elif what == "file-over-folder":
            zf.writestr("d", b"a file where the target has a folder\n")
        elif what == "below-a-file":
            zf.writestr("keep.txt/z", b"below the target's file\n")
    if what in ("stored-bad-crc", "link-then-bad-crc", "bad-crc-in-new-folders"):
        with zipfile.ZipFile(out) as zf:
            last = len(zf.infolist()) - 1
            crc = zf.infolist()[last].CRC
        patch_file(out, (last, "crc", crc ^ 0x00010000))


def symlink_info(name):
    zi = zipfile.ZipInfo(name)
    zi.create_system = 3
    zi.external_attr = (0o120777 << 16)
    return zi


def build(kind, out):
    def simple(entries, method=zipfile.ZIP_DEFLATED):
        with zipfile.ZipFile(out, "w", method) as zf:
            for name, data in entries:
                zf.writestr(name, data)

    if kind == "dotdot":
        simple([("ok.txt", b"fine"), ("../x", b"escaped")])
    elif kind == "inner-dotdot":
        simple([("ok.txt", b"fine"), ("a/../../x", b"escaped")])
    elif kind == "absolute":
        simple([("/abs", b"absolute")])
    elif kind in ("symlink-escape", "symlink-escape-alone"):
        with zipfile.ZipFile(out, "w") as zf:
            zf.writestr(symlink_info("link"), "/etc")
            if kind == "symlink-escape":
                zf.writestr("link/passwd", b"pwned\n")
    elif kind in ("symlink-dotdot", "symlink-dotdot-alone"):
        with zipfile.ZipFile(out, "w") as zf:
            zf.writestr(symlink_info("link"), "../../..")
            if kind == "symlink-dotdot":
                zf.writestr("link/x", b"pwned\n")
    elif kind == "symlink-inside":
        with zipfile.ZipFile(out, "w") as zf:
            zf.writestr("sub/keep.txt", b"kept\n")
            zf.writestr(symlink_info("link"), "sub/keep.txt")
    elif kind == "bad-crc":
        simple([("a.txt", b"hello world\n" * 100)])
        patch_file(out, (0, "crc", zlib.crc32(b"hello world\n" * 100) ^ 0x00010000))
    elif kind == "bomb":
        simple([("bomb.bin", bytes(100 * 1024 * 1024))])
        patch_file(out, (0, "size", 10), (0, "crc", zlib.crc32(bytes(10))))
    elif kind == "zeros":
        simple([("zeros.bin", bytes(100 * 1024 * 1024))])
    elif kind == "huge-claim":
        simple([("huge.bin", b"x" * 1000)])
        patch_file(out, (0, "size", 0xFFFFFFF0))
    elif kind == "short-claim":
        # Declares fewer bytes than it inflates to by one.
        simple([("a.txt", b"abcdefghij" * 50)])
        patch_file(out, (0, "size", 499))
    elif kind == "stored-sizes-differ":
        simple([("a.txt", b"0123456789" * 10)], zipfile.ZIP_STORED)
        patch_file(out, (0, "size", 50))
    elif kind == "bad-local-signature":
        # The first entry keeps the archive's start; the second one's local header is broken.
        with zipfile.ZipFile(out, "w") as zf:
            zf.writestr("first.txt", b"first")
            zf.writestr("a.txt", b"payload" * 20)
        with open(out, "rb") as f:
            data = bytearray(f.read())
        second = data.index(b"PK\x03\x04", 4)
        data[second:second + 4] = b"PK\x09\x09"
        with open(out, "wb") as f:
            f.write(bytes(data))
    elif kind == "bzip2":
        simple([("a.txt", b"bzip2 data\n" * 50)], zipfile.ZIP_BZIP2)
    elif kind == "zip64":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
            with zf.open("big.txt", "w", force_zip64=True) as f:
                f.write(b"zip64 data\n" * 50)
        zip64_disagrees(out)
    elif kind == "late-bzip2":
        # A good first entry, then one that is refused: nothing may be written.
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("first.txt", b"first")
            zf.writestr("a.txt", b"bzip2 data\n" * 50, compress_type=zipfile.ZIP_BZIP2)
    elif kind == "zip64-size":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
            with zf.open("big.txt", "w", force_zip64=True) as f:
                f.write(b"zip64 data\n" * 50)
        zip64_disagrees(out, "size")
    elif kind in ("streamed-stored-one", "streamed-stored-two"):
        # Stored, written where zipfile cannot seek back (every entry has a data descriptor):
        # one file of 4 MiB, or two of 2 MiB.
        rng = random.Random(7)
        sizes = [4 << 20] if kind.endswith("-one") else [2 << 20, 2 << 20]
        with Unseekable(open(out, "wb")) as sink, zipfile.ZipFile(sink, "w", zipfile.ZIP_STORED) as zf:
            for n, size in enumerate(sizes):
                with zf.open("part%d.bin" % n, "w") as f:
                    f.write(rng.randbytes(size))
    elif kind == "late-zip64":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("first.txt", b"first")
            with zf.open("big.txt", "w", force_zip64=True) as f:
                f.write(b"zip64 data\n" * 50)
        zip64_disagrees(out)
    elif kind == "late-version":
        simple([("first.txt", b"first"), ("a.txt", b"needs a newer reader\n")])
        patch_file(out, (1, "needed", 63))
    elif kind == "umask":
        # Entries made on FAT (host 0: archive bit, read-only bit, folder bit) and
        # Unix entries writable by everyone.
        def entry(name, system, attr):
            zi = zipfile.ZipInfo(name)
            zi.create_system = system
            zi.external_attr = attr
            return zi
        with zipfile.ZipFile(out, "w") as zf:
            zf.writestr(entry("fat/", 0, 0x10), b"")
            zf.writestr(entry("fat/doc.txt", 0, 0x20), b"doc\n")
            zf.writestr(entry("fat/ro.txt", 0, 0x21), b"read-only\n")
            zf.writestr(entry("fat/odd.txt", 0, 0x90), b"folder bit with 0x80: a file\n")
            zf.writestr(entry("unix/", 3, (0o40777 << 16) | 0x10), b"")
            zf.writestr(entry("unix/open.txt", 3, 0o100666 << 16), b"open\n")
            zf.writestr(entry("unix/tool", 3, 0o100777 << 16), b"#!/bin/sh\n")
    elif kind == "cp437":
        # Names without the UTF-8 flag, in code page 437: written under ASCII stand-ins
        # of the same length, then the bytes put in place in both headers.
        names = [b"caf\x82/\x81ber.txt", b"\xe1\x9c\xb0.txt"]
        with zipfile.ZipFile(out, "w") as zf:
            for n in names:
                zf.writestr(n.decode("latin-1").encode("ascii", "replace").decode(), n.hex().encode())
        with open(out, "rb") as f:
            data = f.read()
        for n in names:
            data = data.replace(n.decode("latin-1").encode("ascii", "replace"), n)
        with open(out, "wb") as f:
            f.write(data)
    elif kind == "zip64-end":
        # The ZIP64 end record and locator before a plain end record of marker values, as
        # Python and Info-ZIP write them past 65535 entries (small here: two entries).
        simple([("a.txt", b"a"), ("b.txt", b"b")])
        with open(out, "rb") as f:
            data = bytearray(f.read())
        end = data.rindex(b"PK\x05\x06")
        count, cd_size, cd_offset = struct.unpack_from("<HII", data, end + 10)
        record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, cd_size, cd_offset)
        locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
        tail = bytearray(data[end:])
        struct.pack_into("<HHII", tail, 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        with open(out, "wb") as f:
            f.write(bytes(data[:end]) + record + locator + bytes(tail))
    elif kind == "short-count":
        # The end record counts two of three entries (as 65537 entries count 1 mod 65536).
        simple([("a.txt", b"a"), ("b.txt", b"b"), ("c.txt", b"c")])
        with open(out, "rb") as f:
            data = bytearray(f.read())
        end = data.rindex(b"PK\x05\x06")
        struct.pack_into("<HH", data, end + 8, 2, 2)
        with open(out, "wb") as f:
            f.write(bytes(data))
    elif kind == "overlap":
        # Two directory entries share one local header.
        simple([("a.txt", b"first" * 10), ("b.txt", b"second" * 10)])
        patch_file(out, (1, "offset", 0))
    elif kind.startswith("local-") and kind[6:] in ("name", "folder-name", "method", "size"):
        local_disagrees(out, kind[6:])
    elif kind == "local-extra" or kind == "local-extra-overlap":
        local_extra(out, kind == "local-extra-overlap")
    elif kind == "into-directory":
        # The deflated stream ends 40 bytes before its size says, which reaches into the directory.
        simple([("a.txt", b"abc" * 100)])
        with zipfile.ZipFile(out) as zf:
            csize = zf.getinfo("a.txt").compress_size
        patch_file(out, (0, "csize", csize + 40))
    elif kind in ("zip64-folder", "hidden-entry", "hidden-entry-first", "hidden-entry-last", "descriptor-flag",
                  "descriptor-crc-signature"):
        seen_apart(out, kind)
    elif kind.startswith(("early-end", "folder-stored-data", "folder-empty-stream-spans", "folder-stream-bytes",
                          "stored-descriptor-", "descriptor-12-differs")):
        read_apart(out, kind)
    elif kind.startswith("late-") and kind[5:] in LATE_FAILURES:
        late_failure(out, kind[5:])
    elif kind == "names-255":
        # The longest names a Linux file system takes, as a file and as a folder and a file.
        simple([("n" * 255, b"long name\n"), ("d" * 255 + "/" + "e" * 255, b"long folder\n"),
                ("m" * 250, b"250 bytes\n")])
    elif kind == "java-form":
        java_form(out)
    elif kind.startswith("unicode-"):
        unicode_names(out, kind)
    elif kind == "duplicates":
        simple([(".config/x", b"dot config\n"), ("./a", b"dot slash a\n"), ("dup", b"first\n"),
                ("dup", b"second\n"), ("caf\u00e9/\u00fc.txt", b"utf-8 name\n")])
    elif kind == "modes":
        with zipfile.ZipFile(out, "w") as zf:
            d = zipfile.ZipInfo("ro/")
            d.create_system = 3
            d.external_attr = (0o40555 << 16) | 0x10
            zf.writestr(d, b"")
            f = zipfile.ZipInfo("ro/inner.txt")
            f.create_system = 3
            f.external_attr = (0o100600 << 16)
            zf.writestr(f, b"inner\n")
            z = zipfile.ZipInfo("zero.txt")
            z.create_system = 3
            z.external_attr = 0
            zf.writestr(z, b"mode zero\n")
            zd = zipfile.ZipInfo("zerodir/")
            zd.create_system = 3
            zd.external_attr = 0
            zf.writestr(zd, b"")
            s = zipfile.ZipInfo("setuid")
            s.create_system = 3
            s.external_attr = (0o104755 << 16)
            zf.writestr(s, b"#!/bin/sh\n")
        # zipfile gives entries without a mode 0600: set the two zero modes by hand.
        patch_file(out, (2, "attr", 0), (3, "attr", 0))
    elif kind in ("python-stored", "python-deflated", "python-streamed"):
        # Nested names without folder entries, from the tree given in ZIP_TOOL_SRC. Streamed:
        # written where zipfile cannot seek back, so every entry has a data descriptor.
        src = os.environ["ZIP_TOOL_SRC"]
        method = zipfile.ZIP_STORED if kind == "python-stored" else zipfile.ZIP_DEFLATED
        sink = open(out, "wb")
        if kind == "python-streamed":
            sink = Unseekable(sink)
        with sink, zipfile.ZipFile(sink, "w", method) as zf:
            for root, dirs, files in os.walk(src):
                dirs.sort()
                for name in sorted(files):
                    full = os.path.join(root, name)
                    if os.path.islink(full):
                        continue
                    zf.write(full, os.path.relpath(full, src))
    else:
        print("unknown kind", kind)
        return 2
    return 0


def main():
    cmd = sys.argv[1]
    if cmd == "info":
        info(sys.argv[2])
        return 0
    if cmd == "check":
        return check(sys.argv[2], sys.argv[3])
    if cmd == "deflate":
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        with open(sys.argv[3], "wb") as f:
            f.write(raw_deflate(data))
        return 0
    if cmd == "make":
        return build(sys.argv[2], sys.argv[3])
    return 2


if __name__ == "__main__":
    sys.exit(main())
