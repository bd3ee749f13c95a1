#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets to fuzz/corpus/<target>/ (run from anywhere)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def text(value, size):
    raw = value.encode()[: size - 1]
    return raw + b"\0" * (size - len(raw))


def header(code):
    return struct.pack("<h", code) + b"\0" * 30


def op(export, size_mode, record=b""):
    return bytes([export, size_mode]) + struct.pack("<H", len(record)) + record


def init(count=2, threads=2, technique=0, kinds=(1, 0, 1, 0, 2), name="FuzzLog.txt"):
    entries = b""
    for i in range(5):
        if i < count:
            entries += (text("instance %d" % (i + 1), 257)
                        + text("DIRECT=OS:.\\private$\\kw%d" % (i + 1), 257)
                        + struct.pack("<hHHh", i + 1, 0, 0, kinds[i]))
        else:
            entries += b"\0" * 522
    record = (header(10200) + struct.pack("<I", 1706659200) + entries + struct.pack("<i", count)
              + text("build", 21) + text("two", 21) + text("three", 11)
              + struct.pack("<hHh", threads, 0, technique) + text(name, 26))
    assert len(record) == 2735
    return op(0, 0, record)


def sync(code, entity="", rid=0):
    return op(1, 0, header(code) + text(entity, 6) + text("desk " + entity, 16) + struct.pack("<h", rid))


def start(code=10201, mode=0):
    return op(2, mode, header(code))


def state(rid, st, mode=0):
    return op(3, mode, header(10205) + struct.pack("<hh", st, rid))


def send(code, data, routing="", length=None, mode=0):
    length = len(data) if length is None else length
    return op(4, mode, header(code) + text(routing, 6) + struct.pack("<i", length) + data)


def stop(code=10202, mode=0):
    return op(5, mode, header(code))


def logger():
    return op(8, 0)


def lifecycle(technique=0, count=2, with_stop=True):
    seq = logger() + init(count=count, technique=technique)
    seq += sync(10203) + sync(10211, "ENT01", 1) + sync(10211, "ENT02", 2) + sync(10204)
    seq += start()
    for rid in range(1, count + 1):
        seq += state(rid, 2)
    seq += send(10207, b"to one", "1") + send(10209, b"default") + send(10213, b"non-trans")
    seq += state(1, 3) + send(10207, b"after close", "1") + state(1, 2)
    if with_stop:
        seq += stop()
    return seq


def exports():
    return {
        "lifecycle": lifecycle(),
        "lifecycle-compressed": lifecycle(technique=2, count=5),
        "lifecycle-no-stop": lifecycle(with_stop=False),
        "sizes": op(0, 1, b"") + op(1, 2) + op(2, 3)
                 + op(3, 4) + op(4, 5) + op(5, 6, b"") + op(6, 0, struct.pack("<I", 0))
                 + op(7, 0, struct.pack("<I", 1)),
        "bad-send": lifecycle(with_stop=False) + send(10209, b"x", length=5162)
                    + send(10209, b"", length=0) + send(10209, b"x", length=-1)
                    + send(10207, b"x", " -1") + send(10207, b"x", "+2") + send(10208, b"x")
                    + stop(10201) + stop(),
        "bad-paths": logger() + init(name="../../escape.txt") + sync(10203) + sync(10204)
                     + start() + state(1, 2) + send(10209, b"y") + stop(),
    }


def queue_names():
    def wide(s):
        return s.encode("utf-16-le")
    return {
        "path": bytes([0, 255]) + wide(".\\private$\\existing"),
        "path-small": bytes([0, 5]) + wide("localhost\\private$\\q"),
        "format": bytes([1, 0]) + wide("DIRECT=OS:.\\private$\\existing"),
        "format-tcp": bytes([1, 0]) + wide("DIRECT=TCP:10.1.2.3\\private$\\far"),
        "remote": bytes([0, 255]) + wide("otherhost\\private$\\q1"),
        "create": bytes([2, 0]) + ".\\private$\\made here".encode(),
        "create-climb": bytes([2, 0]) + ".\\private$\\..\\..\\x".encode(),
        "open-name": bytes([3, 0]) + "OUTGOING=otherhost".encode(),
        "parse": bytes([4, 0]) + "DIRECT=OS:MyHost\\PRIVATE$\\A%2F.b".encode(),
    }


def compressor():
    return {
        "copy": bytes([0]) + struct.pack("<H", 64) + b"hello, keelway",
        "zlib": bytes([1]) + struct.pack("<H", 256) + b"abcabcabcabcabcabcabc" * 4,
        "base64": bytes([2]) + struct.pack("<H", 40) + b"any carnal pleas",
        "unknown": bytes([3]) + struct.pack("<H", 16) + b"x",
        "small-capacity": bytes([1]) + struct.pack("<H", 4) + b"0123456789",
        "at-limit": bytes([0]) + struct.pack("<H", 8192) + bytes(range(256)) * 32,
    }


for target, seeds in (("fuzz_exports", exports()), ("fuzz_queue_names", queue_names()),
                      ("fuzz_compressor", compressor())):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
