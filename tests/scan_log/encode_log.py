#!/usr/bin/env python3
"""An encoder of scan logs of its own, written from the format's tables and
nothing else, so that the program's writer is checked against it.

Reads a JSON description of a log on stdin and writes the log's bytes to the
file named by the first argument. Names are lists of code units: UTF-16 units
for wide names, bytes for 8-bit names.
"""
import json
import struct
import sys

TITLE = "Quendrallo Olvendrimastaquerlin"
GEOMETRY = ["sectorsPerFat", "sectorsPerCluster", "rootDirSectors", "rootDirectory", "reservedSectors",
            "dataBaseSector", "fat1Start", "fat2Start", "mftStart", "mftMirrStart", "mftRecordSectors",
            "indexRecordSectors"]


def u8(v): return struct.pack("<B", v & 0xFF)
def u16(v): return struct.pack("<H", v & 0xFFFF)
def i16(v): return struct.pack("<h", v)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def u64(v): return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)
def i64(v): return struct.pack("<q", v)


def units(values):
    return b"".join(u16(v) for v in values)


def str16(values):
    # A one-byte count; the names here never exceed 255 units.
    assert len(values) <= 255
    return u8(len(values)) + units(values)


def str8(values):
    assert len(values) <= 255
    return u8(len(values)) + bytes(values)


def text(s):
    return [ord(c) for c in s]


def geometry(g):
    return b"".join(u32(g[name]) for name in GEOMETRY)


def header(d):
    out = units(text(TITLE))
    out += u16(d["stage"])
    out += u32(len(d["model"])) + units(text(d["model"]))
    out += u8(d["device"]) + u8(d["letter"]) + u32(d["bytesPerSector"])
    out += u8(d["diskNumber"]) + u8(d["partitionIndex"])
    out += str16(text(d["sourceFileSystem"])) + str16(text(d["partitionName"]))
    out += u64(d["start"]) + i64(d["end"])
    out += geometry(d["selected"]) + geometry(d["scan"])
    out += str16(text(d["scanFileSystem"]))
    out += u32(d["formatted"]) + u32(d["range"]) + u32(d["partitionPass"]) + u32(d["volume"])
    return out


def file_system(f):
    out = u64(f["endSector"]) + u64(f["startSector"])
    for name in ["sectorsPerCluster", "clusterZeroSector", "fat1Start", "reservedSectors", "rootDirSectors",
                 "rootDirectory", "fat2Start", "sectorsPerFat"]:
        out += u32(f[name])
    type_units = text(f["typeName"])
    out += units(type_units + [0] * (10 - len(type_units)))
    out += u32(f["mftRecordSectors"]) + u32(f["indexRecordSectors"])
    assert len(out) == 76
    return out


def folder_candidate(c):
    t = c["times"]  # modified low, high, created low, high, accessed low, high
    fixed = b"".join(u32(v) for v in [t[4], t[5], t[2], t[3], c["fileSystemNumber"], t[0], t[1],
                                       c["indexAllocationLcn"], c["parentId"], c["recordSector"],
                                       c["indexAllocationLcn"], c["ownId"]])
    fixed += u8(ord(c["deleted"]))
    assert len(fixed) == 49
    return fixed + str16(c["wide"]) + str8([])


def file_candidate(c):
    t = c["times"]
    fixed = b"".join(u32(v) for v in [t[4], t[5], t[2], t[3], c["fileCountAtAppend"], t[0], t[1]])
    fixed += u64(c["size"]) + u32(c["parentId"]) + u32(c["recordSector"]) + bytes(4) + u32(c["mftNumber"])
    fixed += u8(ord(c["deleted"]))
    assert len(fixed) == 53
    return fixed + str16(c["wide"]) + str8([])


def folder(f):
    t = f["times"]
    volume_and_tick = i16(f["volumeIndex"]) + u8(ord(f["checked"])) + bytes(1)
    fixed = u32(f["treeItem"]) + b"".join(u32(v) for v in [t[4], t[5], t[2], t[3]])
    fixed += volume_and_tick + u32(t[0]) + u32(t[1]) + u32(f["parentId"])
    fixed += u32(f["recordSector"]) + volume_and_tick + u32(f["ownId"])
    fixed += u8(ord("D")) + u8(ord(f["deleted"]))
    assert len(fixed) == 50
    return fixed + str16(f["wide"]) + str8(f["ansi"])


def file(f):
    t = f["times"]
    fixed = b"".join(u32(v) for v in [t[4], t[5], t[2], t[3], f["fileId"], t[0], t[1]])
    fixed += u64(f["size"]) + u32(f["parentId"])
    fixed += u32(f["recordSector"]) + u8(ord(f["checked"])) + bytes(3)
    fixed += u32(f["dataRef"]) + u8(ord("F")) + u8(ord(f["deleted"]))
    assert len(fixed) == 54
    return fixed + str16(f["wide"]) + str8(f["ansi"])


def block(records, encode):
    return u32(len(records)) + b"".join(encode(r) for r in records)


def encode(d):
    out = header(d)
    if d["range"]:
        out += block(d["fileSystems"], file_system)
        if d["stage"] == 1:
            out += block(d["folderCandidates"], folder_candidate)
            out += block(d["fileCandidates"], file_candidate)
    out += block(d["folders"], folder)
    out += block(d["files"], file)
    return out


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(encode(json.load(sys.stdin)))
