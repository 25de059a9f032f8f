#!/usr/bin/env python3
"""Writes the ZIP archives that the member-list tests compare with zipinfo.

    make_zip.py members OUT   member and archive comments, "../" and absolute
                              names, Unicode names, DOS-code-page names, an
                              empty member, a folder entry
    make_zip.py nested OUT    a stored ZIP inside a ZIP, members after it
    make_zip.py empty OUT     an archive without members (its end record only)
    make_zip.py many OUT N    N members with long names (a directory larger
                              than a megabyte for N in the thousands)
"""
import io
import sys
import zipfile

STAMP = (2021, 3, 4, 5, 6, 8)


class DosCodePageInfo(zipfile.ZipInfo):
    """A member whose name is stored in code page 437, as DOS and Windows
    archivers write it, without the UTF-8 flag."""

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits


def member(name, stamp=STAMP, comment=b"", info=zipfile.ZipInfo, system=3):
    m = info(name, stamp)
    m.comment = comment
    m.create_system = system
    m.external_attr = 0o644 << 16 if system == 3 else 0
    return m


def write_members(out):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(member("readme.txt", comment=b"first member's comment"), b"read me\n" * 40)
        z.writestr(member("deflated.txt"), b"squeeze " * 500, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(member("../escape.txt", comment=b"climbs out"), b"x")
        z.writestr(member("/absolute/path.txt"), b"y")
        z.writestr(member("folder/"), b"")
        z.writestr(member("folder/empty.dat"), b"")
        z.writestr(member("caf\u00e9/na\u00efve r\u00e9sum\u00e9.txt", (1999, 12, 31, 23, 59, 58)), b"u")
        z.writestr(member("\u65e5\u672c\u8a9e/\U0001F600.txt", (2107, 12, 31, 0, 0, 0)), b"w")
        z.writestr(member("\u0444\u0430\u0439\u043b.txt", (1980, 1, 1, 0, 0, 0), comment=b"\xff\x00tail"), b"z")
        z.writestr(member("dos caf\u00e9.txt", info=DosCodePageInfo, system=0), b"d")
        z.writestr(member("ntfs \u00c7\u00fc.txt", info=DosCodePageInfo, system=11), b"n")
        z.comment = b"the archive's own comment"


def write_nested(out):
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        for i in range(3):
            z.writestr(member("inner-%d.txt" % i), b"inner data %d\n" % i)
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(member("before.txt"), b"before\n")
        z.writestr(member("inner.zip"), inner.getvalue(), compress_type=zipfile.ZIP_STORED)
        z.writestr(member("after.txt"), b"after\n")


def write_many(out, count):
    with zipfile.ZipFile(out, "w") as z:
        for i in range(count):
            name = "d%03d/%s-%06d.txt" % (i % 97, "long-member-name-" * 12, i)
            z.writestr(member(name), b"%d" % i)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "members":
        write_members(out)
    elif kind == "nested":
        write_nested(out)
    elif kind == "empty":
        zipfile.ZipFile(out, "w").close()
    elif kind == "many":
        write_many(out, int(sys.argv[3]))
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
