"""Black-box tests of `nrv_assist extract` for 7z archives."""

import os
import resource
import struct
import subprocess
import unittest
import zlib

import test_nrv_assist_extract as base
import zkharness

FIXTURES = base.FIXTURES
run_extract = base.run_extract


def fix_crcs(data):
    """Recomputes the next-header and start-header CRCs of a patched 7z."""
    data = bytearray(data)
    off, size = struct.unpack("<QQ", data[12:28])
    data[28:32] = struct.pack("<I", zlib.crc32(data[32 + off:32 + off + size]))
    data[8:12] = struct.pack("<I", zlib.crc32(data[12:32]))
    return bytes(data)


def num(v):
    """A 7z variable-length number (up to 2**56)."""
    n = 0
    while n < 7 and v >= 1 << (7 * (n + 1)):
        n += 1
    return bytes([((0xFF00 >> n) & 0xFF) | (v >> (8 * n))]) + (v & ((1 << (8 * n)) - 1)).to_bytes(n, "little")


def plain_archive(pack, header):
    """A 7z archive of packed bytes and a plain header."""
    start = struct.pack("<QQI", len(pack), len(header), zlib.crc32(header))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + pack + header


def copy_solid():
    with open(os.path.join(FIXTURES, "7z_Copy_solid.7z"), "rb") as f:
        return f.read()


class SevenZipFixtureTest(base.ReferenceTreeTest):
    HARD_LINK = False  # 7z stores the hard-link pair as two files

    def test_every_fixture(self):
        names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".7z"))
        self.assertGreaterEqual(len(names), 65)
        for name in names:
            with self.subTest(name):
                dst = os.path.join(self.tmp, name + ".out")
                src = os.path.join(FIXTURES, name)
                self.assert_extracted(run_extract(src, dst), src, base.TREE_LINKS)
                self.check(dst)


class SevenZipFailureTest(base.ExtractTestBase):
    def test_damaged_and_hostile_archives(self):
        good = copy_solid()
        header_start = 32 + struct.unpack("<Q", good[12:20])[0]
        cases = [
            ("header CRC", good[:-3] + bytes([good[-3] ^ 0x40]) + good[-2:], "damaged 7z header: CRC mismatch"),
            ("truncated", good[:len(good) // 2], "unexpected end of archive"),
            ("file CRC", good[:40] + bytes([good[40] ^ 1]) + good[41:], "CRC mismatch in README.txt"),
            ("parent name", fix_crcs(good.replace("README.txt".encode("utf-16-le"),
                                                  "../EVIL.tx".encode("utf-16-le"))), ""),
            # the Copy coder id 00 turned into 0A (ARM64)
            ("unsupported", fix_crcs(good[:header_start + 16] + b"\x0a" + good[header_start + 17:]),
             "unsupported method ARM64"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                src = self.write(what.replace(" ", "_") + ".7z", data)
                dst = os.path.join(self.tmp, "dst")
                self.assert_failed(run_extract(src, dst), src, message)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "EVIL.tx")))
                self.assert_outside_untouched()


@unittest.skipIf(zkharness.sanitized_build(), "an address-space limit leaves no room for the sanitizers")
@unittest.skipIf(zkharness.WINDOWS, "wine cannot start under an address-space limit this small")
class SevenZipMemoryTest(base.ExtractTestBase):
    def test_running_out_of_memory_fails_cleanly(self):
        # A million one-coder folders: within what a header may hold, but more
        # than the address space left to the helper.
        n = 1 << 20
        folders = (b"\x01\x04\x06\x00" + num(n) + b"\x09" + b"\x00" * n + b"\x00" +
                   b"\x07\x0b" + num(n) + b"\x00" + b"\x01\x01\x00" * n + b"\x0c" + b"\x00" * n +
                   b"\x00\x00\x00")
        # A 1 GiB PPMd model (order 6) for one file "x".
        ppmd_data = b"\x00" + b"\x11" * 100
        ppmd = (b"\x01\x04\x06\x00\x01\x09" + num(len(ppmd_data)) + b"\x00" +
                b"\x07\x0b\x01\x00\x01\x23\x03\x04\x01\x05\x06" + struct.pack("<I", 1 << 30) +
                b"\x0c" + num(1000) + b"\x00\x00" +
                b"\x05\x01\x11\x05\x00x\x00\x00\x00\x00\x00")
        limit = 160 << 20

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        cases = [
            ("header", plain_archive(b"", folders), "std::bad_alloc"),
            ("PPMd model", plain_archive(ppmd_data, ppmd), "PPMD decoder cannot get its memory"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                src = self.write(what.replace(" ", "_") + ".7z", data)
                dst = os.path.join(self.tmp, "dst")
                res = subprocess.run([base.HELPER, "extract", "--src", src, "--dst", dst], capture_output=True,
                                     timeout=60, preexec_fn=limit_memory)
                self.assert_failed(res, src, message)
