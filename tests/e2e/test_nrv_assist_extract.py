"""Black-box tests of `nrv_assist extract` for zip and compressed tar archives."""

import bz2
import gzip
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import warnings
import zipfile
import zlib

from zkharness import WINDOWS, text_lines

STAGE = os.environ["ZK_STAGE_DIR"]
HELPER = os.path.join(STAGE, "nrv_assist")
FIXTURES = os.path.join(os.environ["ZK_SOURCE_DIR"], "tests", "fixtures", "archives")


def run_extract(src, dst):
    return text_lines(subprocess.run([HELPER, "extract", "--src", src, "--dst", dst], capture_output=True, timeout=60))


def failure_line(src, exc_part=""):
    return "[nrv_assist] Extraction failed for '%s': %s" % (src, exc_part)


# Under wine no symbolic link can be made (wine 8: "Function not implemented"):
# the helper names each link member it could not make on a line of its own
# and ends with status 1 after placing every other member.
NO_SYMLINKS = WINDOWS


def tar_bytes(members, compression="gz"):
    """A tar archive of (TarInfo, data) pairs, compressed as named."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:" + compression, format=tarfile.GNU_FORMAT) as tf:
        for info, data in members:
            info.size = len(data) if data is not None else 0
            tf.addfile(info, io.BytesIO(data) if data else None)
    return buf.getvalue()


def tinfo(name, kind=tarfile.REGTYPE, linkname="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = linkname
    info.mode = mode
    info.mtime = 1704067200
    return info


def zip_bytes(members, compression=zipfile.ZIP_DEFLATED):
    """A zip of (name, data, unix_mode) triples; a mode with S_IFLNK makes a link."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as zf:
        for name, data, mode in members:
            zi = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            zi.create_system = 3
            zi.external_attr = mode << 16
            zi.compress_type = compression
            zf.writestr(zi, data)
    return buf.getvalue()


class ExtractTestBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nrv_extract_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # A sentinel folder beside the destination that no member may touch.
        self.outside = os.path.join(self.tmp, "outside")
        os.mkdir(self.outside)
        with open(os.path.join(self.outside, "victim"), "w") as f:
            f.write("original")

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_outside_untouched(self):
        self.assertEqual(os.listdir(self.outside), ["victim"])
        with open(os.path.join(self.outside, "victim")) as f:
            self.assertEqual(f.read(), "original")

    def assert_failed(self, res, src, exc_part=""):
        err = res.stderr.decode("utf-8", "replace")
        self.assertEqual(res.returncode, 1, err)
        self.assertEqual(res.stdout, b"")
        self.assertTrue(err.startswith(failure_line(src, exc_part)), err)
        self.assertEqual(err.count("\n"), 1, err)

    def assert_links_refused(self, res, src, links):
        """The run that could make no symbolic link: one line for each of `links`, status 1."""
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertEqual(res.stdout, b"")
        named = []
        for line in res.stderr.decode("utf-8", "replace").splitlines():
            head = failure_line(src, "refused member '")
            self.assertTrue(line.startswith(head), line)
            member, why = line[len(head):].split("': ", 1)
            self.assertIn("symbolic links cannot be made here", why)
            named.append(member[2:] if member.startswith("./") else member)  # as stored
        self.assertEqual(sorted(named), sorted(links))

    def assert_extracted(self, res, src, links=()):
        """Success, or where no link can be made, `links` (member names) refused one a line."""
        if NO_SYMLINKS and links:
            self.assert_links_refused(res, src, links)
        else:
            self.assertEqual((res.returncode, res.stdout, res.stderr), (0, b"", b""))


TREE_LINKS = ["links/to_dir", "links/to_file"]  # the reference tree's symbolic links


class ReferenceTreeTest(ExtractTestBase):
    """A private copy of the reference tree, and check() against it."""

    HARD_LINK = True  # the archive kinds under test can hold the hard link

    @classmethod
    def setUpClass(cls):
        # Git keeps neither the empty folder nor the hard link of the tree.
        cls.tree_tmp = tempfile.mkdtemp(prefix="nrv_tree_")
        cls.tree = os.path.join(cls.tree_tmp, "tree")
        shutil.copytree(os.path.join(FIXTURES, "tree"), cls.tree, symlinks=True)
        os.makedirs(os.path.join(cls.tree, "empty_dir"), exist_ok=True)
        if NO_SYMLINKS:
            # What the helper cannot make there, and Windows files have no executable bit.
            for link in TREE_LINKS:
                os.remove(os.path.join(cls.tree, link))
            os.chmod(os.path.join(cls.tree, "bin", "selftest"), 0o644)
        if cls.HARD_LINK:
            hard_b = os.path.join(cls.tree, "docs", "hard_b.txt")
            os.remove(hard_b)
            os.link(os.path.join(cls.tree, "data", "hard_a.txt"), hard_b)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree_tmp, True)

    def check(self, dst, *opts):
        res = subprocess.run([sys.executable, os.path.join(FIXTURES, "check.py"), *opts, self.tree, dst],
                             capture_output=True, text=True)
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)


class FixtureTest(ReferenceTreeTest):
    """Every zip and tar fixture extracts to the reference tree."""

    def test_every_fixture(self):
        names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".zip") or n.startswith("tar_"))
        self.assertGreaterEqual(len(names), 17)
        for name in names:
            with self.subTest(name):
                dst = os.path.join(self.tmp, name + ".out")
                src = os.path.join(FIXTURES, name)
                self.assert_extracted(run_extract(src, dst), src, TREE_LINKS)
                opts = []
                if name.startswith("tar_"):
                    opts.append("--hardlinks")
                if name.startswith("tar_ustar"):
                    opts += ["--absent", "long/*/*/cccccccc*"]
                self.check(dst, *opts)

    def test_twice_into_the_same_folder_with_other_content(self):
        dst = os.path.join(self.tmp, "dst")
        os.makedirs(os.path.join(dst, "docs"))
        with open(os.path.join(dst, "README.txt"), "w") as f:
            f.write("stale copy")
        with open(os.path.join(dst, "docs", "mine.txt"), "w") as f:
            f.write("user file")
        for name in ("tar_pax.tar.xz", "tar_pax.tar.xz", "zip_py_deflate.zip"):
            src = os.path.join(FIXTURES, name)
            self.assert_extracted(run_extract(src, dst), src, TREE_LINKS)
        os.remove(os.path.join(dst, "docs", "mine.txt"))  # what check.py would call extra
        self.check(dst)


class HostileTest(ExtractTestBase):
    """Members that would land outside the destination are refused by name."""

    def extract_hostile(self, name, data, member):
        # Each case in a folder of its own: the archive, the destination
        # and a sentinel folder beside it.
        root = tempfile.mkdtemp(dir=self.tmp)
        outside = os.path.join(root, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "victim"), "w") as f:
            f.write("original")
        src = os.path.join(root, name)
        with open(src, "wb") as f:
            f.write(data)
        res = run_extract(src, os.path.join(root, "dst"))
        self.assert_failed(res, src, "refused member '%s'" % member)
        self.assertEqual(os.listdir(outside), ["victim"])
        with open(os.path.join(outside, "victim")) as f:
            self.assertEqual(f.read(), "original")
        self.assertEqual(sorted(os.listdir(root)), sorted(["dst", "outside", name]))

    def test_tar_members(self):
        # Absolute names point at the sentinel of the shared temporary folder.
        victim = os.path.join(self.outside, "victim")
        cases = [
            ("dotdot", [(tinfo("../outside/x"), b"evil")], "../outside/x"),
            ("absolute", [(tinfo(victim), b"evil")], victim),
            ("drive", [(tinfo("C:\\x"), b"evil")], "C:\\x"),
            ("backslash_dotdot", [(tinfo("a\\..\\..\\outside\\x"), b"evil")], "a\\..\\..\\outside\\x"),
            ("symlink_abs_then_file",
             [(tinfo("l", tarfile.SYMTYPE, self.outside), None), (tinfo("l/x"), b"evil")], "l"),
            ("symlink_rel",
             [(tinfo("l", tarfile.SYMTYPE, "../outside"), None), (tinfo("l/victim"), b"evil")], "l"),
            ("symlink_deep",
             [(tinfo("a/b/l", tarfile.SYMTYPE, "../../../outside/victim"), None)], "a/b/l"),
            ("hardlink_out", [(tinfo("h", tarfile.LNKTYPE, "../outside/victim"), None)], "h"),
            ("hardlink_abs", [(tinfo("h", tarfile.LNKTYPE, victim), None)], "h"),
            # A chain: the first link is harmless alone, the second escapes,
            # and a file is then written through the first.
            ("symlink_chain",
             [(tinfo("l1", tarfile.SYMTYPE, "l2"), None), (tinfo("l2", tarfile.SYMTYPE, "../outside"), None),
              (tinfo("l1/victim"), b"evil")], "l2"),
            ("symlink_climb_through_link",
             [(tinfo("up", tarfile.SYMTYPE, "."), None), (tinfo("esc", tarfile.SYMTYPE, "up/../outside"), None)],
             "esc"),
        ]
        for label, members, refused in cases:
            for comp in ("gz", "xz"):
                with self.subTest(label, comp=comp):
                    self.extract_hostile(label + ".tar." + comp, tar_bytes(members, comp), refused)
        self.assert_outside_untouched()

    def test_file_through_a_link_made_earlier_is_refused(self):
        # The link itself stays inside (to "."), but nothing is written through it.
        # Where no link can be made, the link is the member named.
        members = [(tinfo("here", tarfile.SYMTYPE, "."), None), (tinfo("here/x"), b"data")]
        self.extract_hostile("through.tar.gz", tar_bytes(members), "here" if NO_SYMLINKS else "here/x")

    def test_zip_members(self):
        link = 0o120777
        cases = [
            ("dotdot", [("../outside/x", b"evil", 0o644)], "../outside/x"),
            ("absolute", [("/tmp/x", b"evil", 0o644)], "/tmp/x"),
            # libarchive turns the "\\" of zip names into "/".
            ("drive", [("C:\\x", b"evil", 0o644)], "C:/x"),
            ("backslash_dotdot", [("a\\..\\..\\outside\\x", b"evil", 0o644)], "a/../../outside/x"),
            ("symlink_then_file", [("l", b"../outside", link), ("l/victim", b"evil", 0o644)], "l"),
            ("symlink_abs", [("l", self.outside.encode(), link)], "l"),
        ]
        for label, members, refused in cases:
            for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2):
                with self.subTest(label, method=method):
                    self.extract_hostile(label + ".zip", zip_bytes(members, method), refused)
        self.assert_outside_untouched()

    def test_link_into_the_destination_is_kept(self):
        members = [(tinfo("d/f"), b"data"), (tinfo("d/l", tarfile.SYMTYPE, "../d/f"), None),
                   (tinfo("h", tarfile.LNKTYPE, "./d/f"), None)]
        src = self.write("ok.tar.bz2", tar_bytes(members, "bz2"))
        dst = os.path.join(self.tmp, "dst")
        res = run_extract(src, dst)
        self.assert_extracted(res, src, ["d/l"])
        if NO_SYMLINKS:
            self.assertFalse(os.path.lexists(os.path.join(dst, "d", "l")))
        else:
            self.assertEqual(os.readlink(os.path.join(dst, "d", "l")), "../d/f")
        self.assertEqual(os.stat(os.path.join(dst, "h")).st_ino, os.stat(os.path.join(dst, "d", "f")).st_ino)


class CorruptTest(ExtractTestBase):
    """Damaged input always fails with the extraction-failure message."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(FIXTURES, "tar_pax.tar.gz"), "rb") as f:
            self.tgz = f.read()
        self.tar = gzip.decompress(self.tgz)

    def test_corrupt_archives(self):
        big = os.urandom(200000)
        stored_zip = bytearray(zip_bytes([("f.bin", big, 0o644)], zipfile.ZIP_STORED))
        stored_zip[100] ^= 0xFF  # inside f.bin's data: only the CRC can tell
        deflate_zip = zip_bytes([("f.bin", big, 0o644), ("g.txt", b"x" * 5000, 0o644)])
        # Both headers claim one byte more than the member holds.
        long_sizes = bytearray(zip_bytes([("a.txt", b"hello " * 1000, 0o644)]))
        for at in (long_sizes.find(b"PK\x03\x04") + 22, long_sizes.find(b"PK\x01\x02") + 24):
            long_sizes[at:at + 4] = struct.pack("<I", struct.unpack("<I", long_sizes[at:at + 4])[0] + 1)
        # The directory's last record is dropped, its size adjusted, its count
        # left at three: the third member would go missing unnoticed.
        three = zip_bytes([("a.txt", b"a" * 100, 0o644), ("b.txt", b"b" * 100, 0o644), ("c.txt", b"c", 0o644)])
        eocd, last = three.rfind(b"PK\x05\x06"), three.rfind(b"PK\x01\x02")
        cd_offset = struct.unpack("<I", three[eocd + 16:eocd + 20])[0]
        short_dir = bytearray(three[:last] + three[eocd:])
        short_dir[last + 12:last + 16] = struct.pack("<I", last - cd_offset)
        gz_crc = bytearray(self.tgz)
        gz_crc[-6] ^= 0x01  # trailer CRC-32
        gz_size = bytearray(self.tgz)
        gz_size[-2] ^= 0x01  # trailer length
        cases = [
            ("bad_crc.zip", bytes(stored_zip)),
            ("truncated.zip", deflate_zip[: len(deflate_zip) // 2]),
            ("noise.zip", os.urandom(5000)),
            ("long_sizes.zip", bytes(long_sizes)),
            ("short_directory.zip", bytes(short_dir)),
            ("gz_trailer_crc.tar.gz", bytes(gz_crc)),
            ("gz_trailer_size.tar.gz", bytes(gz_size)),
            ("truncated.tar.gz", self.tgz[: len(self.tgz) // 2]),
            ("truncated.tar.bz2", bz2.compress(self.tar)[:15000]),
            ("truncated.tar.xz", lzma.compress(self.tar)[:15000]),
            ("plain_tar.tar.gz", self.tar),
            ("xz_data.tar.gz", lzma.compress(self.tar)),
            ("gzip_data.tar.bz2", self.tgz),
            ("bzip2_data.tar.xz", bz2.compress(self.tar)),
            ("gzip_not_tar.tar.gz", gzip.compress(b"just some text, not a tar archive\n" * 40)),
            ("empty.tar.gz", b""),
            ("empty.tar.xz", b""),
            ("empty.zip", b""),
            ("garbage_after.tar.gz", self.tgz + b"garbage!"),
        ]
        for name, data in cases:
            with self.subTest(name):
                src = self.write(name, data)
                self.assert_failed(run_extract(src, os.path.join(self.tmp, name + ".out")), src)

    def test_bad_crc_in_a_deflated_member(self):
        data = bytearray(zip_bytes([("a.txt", b"hello world " * 100, 0o644)]))
        # Rewrite the CRC in the local and the central header.
        lh = data.find(b"PK\x03\x04")
        ch = data.find(b"PK\x01\x02")
        for at in (lh + 14, ch + 16):
            data[at] ^= 0x55
        src = self.write("crc.zip", bytes(data))
        self.assert_failed(run_extract(src, os.path.join(self.tmp, "out")), src)

    def test_members_before_the_damage_stay(self):
        src = self.write("cut.tar.gz", self.tgz[: len(self.tgz) * 3 // 4])
        dst = os.path.join(self.tmp, "out")
        self.assert_failed(run_extract(src, dst), src)
        self.assertTrue(os.path.isfile(os.path.join(dst, "README.txt")))


def zip64_member(name, data, recorded_size, method=zipfile.ZIP_STORED):
    """A zip of one member whose zip64 extra (local and central) records
    `recorded_size` as its uncompressed size; the data and CRC are real."""
    packed = data if method == zipfile.ZIP_STORED else zlib.compress(data)[2:-4]
    crc, name = zlib.crc32(data), name.encode()
    extra = struct.pack("<HHQQ", 1, 16, recorded_size, len(packed))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(extra)) + name + extra + packed
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0, 0x21, crc, 0xFFFFFFFF,
                          0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


class ZipCentralDirectoryTest(ExtractTestBase):
    """Each member is held to its central-directory record."""

    def test_member_shorter_than_its_zip64_size(self):
        # Sizes that differ from the data by whole multiples of 4 GiB, which
        # a check of the low 32 bits alone lets through.
        data = b"hello"
        cases = [
            ("stored.zip", zip64_member("big.bin", data, (1 << 32) + len(data))),
            ("deflated.zip", zip64_member("big.bin", data * 100, (1 << 33) + 500, zipfile.ZIP_DEFLATED)),
        ]
        for name, archive in cases:
            with self.subTest(name):
                src = self.write(name, archive)
                self.assert_failed(run_extract(src, os.path.join(self.tmp, name + ".out")), src, "big.bin: ")
        # The same member recorded with its true size extracts.
        src = self.write("right.zip", zip64_member("big.bin", data * 100, 500, zipfile.ZIP_DEFLATED))
        dst = os.path.join(self.tmp, "right")
        res = run_extract(src, dst)
        self.assertEqual((res.returncode, res.stderr), (0, b""))
        with open(os.path.join(dst, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), data * 100)

    def test_empty_zip(self):
        # What zipfile writes for no members: the 22-byte end record alone
        # (also after data put before it, and with a comment).
        buf = io.BytesIO()
        zipfile.ZipFile(buf, "w").close()
        empty = buf.getvalue()
        self.assertEqual(len(empty), 22)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as zf:
            zf.comment = b"nothing here"
        for name, data in (("empty.zip", empty), ("prefixed.zip", b"MZ" + bytes(100) + empty),
                           ("comment.zip", buf.getvalue())):
            with self.subTest(name):
                src = self.write(name, data)
                dst = os.path.join(self.tmp, name + ".out")
                res = run_extract(src, dst)
                self.assertEqual((res.returncode, res.stdout, res.stderr), (0, b"", b""))
                self.assertEqual(os.listdir(dst), [])


def crafted_zip(members, count=None):
    """A zip written field by field. Each member is a dict: `name` (central
    directory), `local_name` (local header; defaults to `name`), `data`, `mode`
    (unix, default a file), `method` (0 stored, 8 deflated), `crc` (both
    headers; defaults to the data's), `size` (the central directory's
    uncompressed size; above 32 bits through a zip64 extra), `local_extra`
    and `flags`. `count` overrides the end record's member count."""
    local_part, central = b"", b""
    for m in members:
        data, method = m["data"], m.get("method", 0)
        packed = data if method == 0 else zlib.compress(data)[2:-4]
        crc = m.get("crc", zlib.crc32(data))
        size = m.get("size", len(data))
        name, local_name = m["name"], m.get("local_name", m["name"])
        lextra, flags = m.get("local_extra", b""), m.get("flags", 0)
        cextra = struct.pack("<HHQ", 1, 8, size) if size >= 0xFFFFFFFF else b""
        offset = len(local_part)
        # The local header leaves the uncompressed size to the central directory.
        local_part += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(packed), 0,
                                  len(local_name), len(lextra)) + local_name + lextra + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, flags, method, 0, 0x21, crc,
                               len(packed), min(size, 0xFFFFFFFF), len(name), len(cextra), 0, 0, 0,
                               m.get("mode", 0o100644) << 16, offset) + name + cextra
    n = len(members) if count is None else count
    return local_part + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), len(local_part), 0)


class ZipPairingTest(ExtractTestBase):
    """Each member read is held to the central-directory record of its own
    local header, whatever the names say; links included."""

    LINK = 0o120777
    OFF = 1 << 32  # a size error that the low 32 bits do not show
    # Info-ZIP's Unicode path for the name b"caf\x82": "café".
    UNICODE_PATH = struct.pack("<HHBI", 0x7075, 10, 1, zlib.crc32(b"caf\x82")) + "café".encode()

    def test_damaged_members_fail(self):
        other_crc = zlib.crc32(b"other")
        cases = [
            # A pairing by name holds the file to the link's record, which fits.
            ("link_then_file.zip", "x", [dict(name=b"x", data=b"abc", mode=self.LINK),
                                          dict(name=b"x", data=b"abc", size=self.OFF + 3)]),
            # The local header takes the name of the next record, which fits.
            ("renamed.zip", "b", [dict(name=b"a", local_name=b"b", data=b"abc", size=self.OFF + 3),
                                  dict(name=b"b", data=b"abc")]),
            ("unicode_path.zip", "café", [dict(name=b"caf\x82", data=b"abc", size=self.OFF + 3,
                                                local_extra=self.UNICODE_PATH)]),
            # Links that libarchive places itself, whose target their record
            # does not describe.
            ("stored_link_crc.zip", "l", [dict(name=b"l", data=b"target", mode=self.LINK, crc=other_crc)]),
            ("deflated_link_crc.zip", "l",
             [dict(name=b"l", data=b"target", mode=self.LINK, crc=other_crc, method=8)]),
            ("link_size.zip", "l", [dict(name=b"l", data=b"target", mode=self.LINK, size=9)]),
        ]
        for name, member, members in cases:
            with self.subTest(name):
                src = self.write(name, crafted_zip(members))
                self.assert_failed(run_extract(src, os.path.join(self.tmp, name + ".out")), src, member + ": ")

    def test_sound_members_extract(self):
        def shared_header():
            # Two records that point at one local header, which is read once.
            data = bytearray(crafted_zip([dict(name=b"a", data=b"abc"), dict(name=b"b", data=b"xyz")]))
            cd = data.rindex(b"PK\x01\x02")
            data[cd + 42:cd + 46] = bytes(4)
            return bytes(data)
        cases = [
            ("link_then_file.zip", crafted_zip([dict(name=b"x", data=b"abc", mode=self.LINK),
                                                dict(name=b"x", data=b"hello")]), {"x": b"hello"}),
            ("renamed.zip", crafted_zip([dict(name=b"a", local_name=b"b", data=b"abc"),
                                         dict(name=b"b", data=b"xyz")]), {"b": b"xyz"}),
            ("unicode_path.zip", crafted_zip([dict(name=b"caf\x82", data=b"abc", local_extra=self.UNICODE_PATH)]),
             {"café": b"abc"}),
            # An end record that counts fewer records than there are, as a
            # count past 65535 without zip64 does.
            ("short_count.zip", crafted_zip([dict(name=b"a", data=b"abc"), dict(name=b"b", data=b"xyz")], count=1),
             {"a": b"abc", "b": b"xyz"}),
            ("shared_header.zip", shared_header(), {"a": b"abc"}),
        ]
        for name, archive, want in cases:
            with self.subTest(name):
                src = self.write(name, archive)
                dst = os.path.join(self.tmp, name + ".out")
                res = run_extract(src, dst)
                self.assert_extracted(res, src, ["x"] if name == "link_then_file.zip" else [])
                got = {}
                for f in os.listdir(dst):
                    with open(os.path.join(dst, f), "rb") as fh:
                        got[f] = fh.read()
                self.assertEqual(got, want)


class OpenFailureTest(ExtractTestBase):
    @unittest.skipIf(WINDOWS, "wine runs only as the owner of its prefix, and Windows names the refusal its own way")
    def test_unreadable_archive_keeps_the_reason(self):
        # Root reads any file: the helper then runs as another user.
        as_other = dict(user=65534, group=65534) if os.geteuid() == 0 else {}
        os.chmod(self.tmp, 0o777)
        with open(os.path.join(FIXTURES, "7z_Copy_solid.7z"), "rb") as f:
            seven = f.read()
        archives = [("x.zip", zip_bytes([("a.txt", b"a", 0o644)])), ("x.7z", seven),
                    ("x.tar.gz", tar_bytes([(tinfo("a.txt"), b"a")]))]
        for name, data in archives:
            with self.subTest(name):
                src = self.write(name, data)
                os.chmod(src, 0)
                res = subprocess.run([HELPER, "extract", "--src", src, "--dst", os.path.join(self.tmp, name + ".out")],
                                     capture_output=True, timeout=60, **as_other)
                self.assert_failed(res, src, "cannot open '%s': Permission denied" % src)


class ChoiceTest(ExtractTestBase):
    """The reader is chosen by the file's name alone."""

    def setUp(self):
        super().setUp()
        self.tar = tar_bytes([(tinfo("payload.txt"), b"payload")], "")
        self.zip = zip_bytes([("payload.txt", b"payload", 0o644)])

    def test_name_rules(self):
        gz, bz, xz = gzip.compress(self.tar), bz2.compress(self.tar), lzma.compress(self.tar)
        unsupported = [("x.tgz", ".tgz"), ("x.tbz2", ".tbz2"), ("x.txz", ".txz"), ("x.tar", ".tar"),
                       ("x.zst", ".zst"), ("x.rar", ".rar"), ("X.TGZ", ".tgz"), (".zip", ""),
                       ("nodot", ""), ("..zip", ""), ("dl.zip/x.tgz", ".tgz")]
        # Destinations by number: Windows names ignore case (x.tgz and X.TGZ meet).
        for i, (name, ext) in enumerate(unsupported):
            with self.subTest(name):
                src = self.write(name, self.zip)
                dst = os.path.join(self.tmp, "u%d" % i)
                res = run_extract(src, dst)
                self.assertEqual(res.returncode, 1)
                self.assertEqual(res.stderr, ("[nrv_assist] Unsupported archive format: %s\n" % ext).encode())
                self.assertEqual(os.listdir(dst), [], "the destination is created, and stays empty")

        readable = [("toolchain.tar.gz", gz), ("TOOLCHAIN.TAR.GZ", gz), ("x.ZIP", self.zip),
                    ("x.bz2.gz", bz), ("x.gz.zip", self.zip), ("dl.gz/x.zip", self.zip),
                    ("x.tar.xz.bz2", bz), ("name.xz", xz), ("x.gz-part", gz), ("a.7z.gz", gz)]
        for i, (name, data) in enumerate(readable):
            with self.subTest(name):
                src = self.write(name, data)
                dst = os.path.join(self.tmp, "r%d" % i)
                res = run_extract(src, dst)
                self.assertEqual((res.returncode, res.stderr), (0, b""))
                with open(os.path.join(dst, "payload.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"payload")

        # ".gz" is tested before ".7z": a gzip tar named so is read as one;
        # 7z content under that name fails as gzip.
        with open(os.path.join(FIXTURES, "7z_LZMA2_solid.7z"), "rb") as f:
            src = self.write("x.gz.7z", f.read())
        self.assert_failed(run_extract(src, os.path.join(self.tmp, "seven")), src, "not gzip data")

    def test_source_missing_or_a_folder(self):
        folder = os.path.join(self.tmp, "folder.zip")
        os.mkdir(folder)
        for src in (folder, os.path.join(self.tmp, "missing.zip")):
            with self.subTest(src):
                dst = os.path.join(self.tmp, "never")
                res = run_extract(src, dst)
                self.assertEqual(res.returncode, 1)
                self.assertEqual(res.stderr, ("[nrv_assist] Source file not found: %s\n" % src).encode())
                self.assertFalse(os.path.exists(dst))

    def test_source_through_a_link_counts_by_its_target(self):
        src = self.write("real.zip", self.zip)
        link = os.path.join(self.tmp, "link.tar.gz")  # the link's own name decides
        os.symlink(src, link)
        res = run_extract(link, os.path.join(self.tmp, "out"))
        self.assert_failed(res, link)

    def test_destination_is_a_file(self):
        src = self.write("x.zip", self.zip)
        dst = self.write("taken", b"a file")
        res = run_extract(src, dst)
        self.assertEqual(res.returncode, 1)
        err = res.stderr.decode()
        self.assertNotIn("[nrv_assist]", err)
        self.assertEqual(err.count("\n"), 1, err)

    def test_nested_destination_is_created(self):
        src = self.write("x.zip", self.zip)
        dst = os.path.join(self.tmp, "a", "b", "c")
        res = run_extract(src, dst)
        self.assertEqual((res.returncode, res.stderr), (0, b""))
        self.assertTrue(os.path.isfile(os.path.join(dst, "payload.txt")))


class ZipFormsTest(ExtractTestBase):
    def test_streamed_zip_with_data_descriptors(self):
        class Unseekable(io.RawIOBase):
            def __init__(self):
                self.buf = io.BytesIO()

            def writable(self):
                return True

            def write(self, b):
                return self.buf.write(b)

        out = Unseekable()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
            with zf.open("dir/streamed.txt", "w") as f:
                f.write(b"streamed " * 1000)
            with zf.open("second.bin", "w") as f:
                f.write(os.urandom(10000))
        data = out.buf.getvalue()
        self.assertEqual(data[6] & 0x08, 0x08, "the first member uses a data descriptor")
        src = self.write("streamed.zip", data)
        dst = os.path.join(self.tmp, "out")
        res = run_extract(src, dst)
        self.assertEqual((res.returncode, res.stderr), (0, b""))
        with open(os.path.join(dst, "dir", "streamed.txt"), "rb") as f:
            self.assertEqual(f.read(), b"streamed " * 1000)

    def test_directory_read_by_ourselves(self):
        # Members that libarchive leaves to us (a bzip2 link, an empty LZMA
        # file) in zips whose directory is unusual but sound.
        def with_our_members(filler=0):
            buf = io.BytesIO()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # the filler's repeated name
                with zipfile.ZipFile(buf, "w") as zf:
                    link = zipfile.ZipInfo("l", date_time=(2024, 1, 1, 0, 0, 0))
                    link.create_system, link.external_attr = 3, 0o120777 << 16
                    zf.writestr(link, b"d", zipfile.ZIP_BZIP2)
                    zf.writestr("d/empty.txt", b"", zipfile.ZIP_LZMA)
                    for _ in range(filler):
                        zf.writestr("d/", b"")
            return buf.getvalue()
        cases = [
            # Data put before the zip (a self-extractor) moves every offset.
            ("prefixed.zip", b"MZ" + bytes(4000) + with_our_members()),
            # Exactly 65535 members: the count is saturated, yet there is no
            # zip64 record.
            ("full_count.zip", with_our_members(filler=65533)),
        ]
        for name, data in cases:
            with self.subTest(name):
                src = self.write(name, data)
                dst = os.path.join(self.tmp, name + ".out")
                self.assert_extracted(run_extract(src, dst), src, ["l"])
                if not NO_SYMLINKS:
                    self.assertEqual(os.readlink(os.path.join(dst, "l")), "d")
                self.assertEqual(os.path.getsize(os.path.join(dst, "d", "empty.txt")), 0)

    def test_modes_and_times(self):
        src = self.write("m.zip", zip_bytes([("bin/tool", b"#!/bin/sh\n", 0o104755), ("ro.txt", b"r", 0o100444)]))
        dst = os.path.join(self.tmp, "out")
        old = os.umask(0o022)
        try:
            res = run_extract(src, dst)
        finally:
            os.umask(old)
        self.assertEqual((res.returncode, res.stderr), (0, b""))
        st = os.stat(os.path.join(dst, "bin", "tool"))
        if not WINDOWS:  # Windows files have no executable bit
            self.assertEqual(st.st_mode & 0o7777, 0o755, "executable kept, setuid dropped")
        self.assertEqual(os.stat(os.path.join(dst, "ro.txt")).st_mode & 0o777, 0o444)
        # 2024-01-01 00:00 as a DOS time, which has no time zone.
        self.assertLess(abs(st.st_mtime - 1704067200), 15 * 3600)



def data_extents(path):
    """The (start, end) ranges of `path` that hold data (not holes)."""
    out = []
    with open(path, "rb") as f:
        fd, size, at = f.fileno(), os.fstat(f.fileno()).st_size, 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # ENXIO: only a hole is left
                break
            at = os.lseek(fd, start, os.SEEK_HOLE)
            out.append((start, at))
    return out


def gnu_tar():
    tar = shutil.which("tar")
    if not tar:
        return None
    res = subprocess.run([tar, "--version"], capture_output=True, text=True)
    return tar if "GNU tar" in res.stdout else None


@unittest.skipUnless(gnu_tar(), "GNU tar makes the sparse archives")
class SparseTest(ExtractTestBase):
    """Sparse members made by GNU tar keep their holes."""

    GIB = 1 << 30

    def make_sources(self):
        src = os.path.join(self.tmp, "src")
        os.mkdir(src)
        layouts = {
            # Data at the start, in the middle and just before the end.
            "big.img": (2 * self.GIB, [(0, 3000), (1 << 20, 3000), (700 << 20, 5000), (2 * self.GIB - 5000, 5000)]),
            # The file ends in a hole, so only its length can say so.
            "tail_hole.img": (2 * self.GIB, [(12345, 4000)]),
            # No data at all.
            "all_hole.img": (2 * self.GIB, []),
            # More pieces than one old-style GNU header holds.
            "many.img": (64 << 20, [(i * (2 << 20) + 77, 1500) for i in range(30)]),
        }
        for name, (size, pieces) in layouts.items():
            with open(os.path.join(src, name), "wb") as f:
                f.truncate(size)
                for at, n in pieces:
                    f.seek(at)
                    f.write(os.urandom(n))
        return src, sorted(layouts)

    def assert_same_bytes(self, want, got):
        self.assertEqual(os.path.getsize(got), os.path.getsize(want))
        # Outside the data of either file both read back as zeros.
        ranges = sorted(data_extents(want) + data_extents(got))
        with open(want, "rb") as a, open(got, "rb") as b:
            for start, end in ranges:
                a.seek(start)
                b.seek(start)
                self.assertEqual(a.read(end - start), b.read(end - start), "bytes %d..%d" % (start, end))

    def test_gnu_and_pax_sparse_members(self):
        src, names = self.make_sources()
        kinds = [("gnu", ["--format=gnu"], "gz"), ("pax00", ["--format=pax", "--sparse-version=0.0"], "bz2"),
                 ("pax01", ["--format=pax", "--sparse-version=0.1"], "xz"),
                 ("pax10", ["--format=pax", "--sparse-version=1.0"], "gz")]
        for label, opts, comp in kinds:
            with self.subTest(label):
                archive = os.path.join(self.tmp, "%s.tar.%s" % (label, comp))
                flag = {"gz": "-z", "bz2": "-j", "xz": "-J"}[comp]
                subprocess.run([gnu_tar(), "--sparse", *opts, flag, "-cf", archive, "-C", src, *names], check=True)
                self.assertLess(os.path.getsize(archive), 1 << 20)
                dst = os.path.join(self.tmp, label)
                res = run_extract(archive, dst)
                self.assertEqual((res.returncode, res.stderr), (0, b""))
                for name in names:
                    got = os.path.join(dst, name)
                    self.assert_same_bytes(os.path.join(src, name), got)
                    self.assertLess(os.stat(got).st_blocks * 512, 1 << 20, name + " takes its apparent size")
                shutil.rmtree(dst)

    def test_sparse_map_out_of_order_or_past_the_size_fails(self):
        # Its data blocks would land at the wrong places if written in turn,
        # or make the file longer than its recorded 5000 bytes.
        for label, map_text in [("backwards", "3000,4,0,4"), ("overlapping", "0,4,2,4"),
                                ("past_the_end", "0,4,6000,4"), ("across_the_end", "0,4,4998,4")]:
            with self.subTest(label):
                info = tarfile.TarInfo("GNUSparseFile.0/f")
                info.pax_headers = {"GNU.sparse.size": "5000", "GNU.sparse.numblocks": "2",
                                    "GNU.sparse.map": map_text, "GNU.sparse.name": "f"}
                buf = io.BytesIO()
                with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.PAX_FORMAT) as tf:
                    info.size = 8
                    tf.addfile(info, io.BytesIO(b"AAAABBBB"))
                src = self.write(label + ".tar.gz", buf.getvalue())
                self.assert_failed(run_extract(src, os.path.join(self.tmp, label)), src, "f: damaged sparse map")



@unittest.skipIf(WINDOWS, "wineserver resolves the whole Unix path of every handle it opens, so 2,000 nested "
                          "folders take minutes under wine")
class DeepTest(ExtractTestBase):
    """2,000 nested folders with files and links at the bottom."""

    DEPTH = 2000

    def open_deep(self, root, depth):
        # Deeper than a path the system takes whole: one folder at a time.
        fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(depth):
            nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = nxt
        self.addCleanup(os.close, fd)
        return fd

    def test_deep_folders_files_and_links(self):
        names = ["d"]
        for _ in range(self.DEPTH - 1):
            names.append(names[-1] + "/d")
        members = [(tinfo(n, tarfile.DIRTYPE, mode=0o755), None) for n in names]
        mid, bottom = names[self.DEPTH // 2 - 1], names[-1]
        members.append((tinfo(mid + "/f"), b"middle"))
        up = "../" * (self.DEPTH // 2)
        members += [(tinfo("%s/l%d" % (bottom, i), tarfile.SYMTYPE, up + "f"), None) for i in range(8)]
        members.append((tinfo(bottom + "/h", tarfile.LNKTYPE, mid + "/f"), None))
        members.append((tinfo("top.txt"), b"top"))
        src = self.write("deep.tar.gz", tar_bytes(members))
        dst = os.path.join(self.tmp, "dst")
        # shutil.rmtree recurses once per folder: too deep for Python.
        self.addCleanup(subprocess.run, ["rm", "-rf", dst])
        links = ["l%d" % i for i in range(8)]
        self.assert_extracted(run_extract(src, dst), src, [bottom + "/" + l for l in links])
        if NO_SYMLINKS:
            links = []
        mid_fd, low_fd = self.open_deep(dst, self.DEPTH // 2), self.open_deep(dst, self.DEPTH)
        f = os.stat("f", dir_fd=mid_fd)
        for link in links:
            self.assertEqual(os.readlink(link, dir_fd=low_fd), up + "f")
            self.assertEqual(os.stat(link, dir_fd=low_fd).st_ino, f.st_ino)
        self.assertEqual(os.stat("h", dir_fd=low_fd, follow_symlinks=False).st_ino, f.st_ino)
        self.assertEqual(sorted(os.listdir(low_fd)), sorted(["h"] + links))
        with open(os.path.join(dst, "top.txt"), "rb") as fh:
            self.assertEqual(fh.read(), b"top")


if __name__ == "__main__":
    unittest.main()
