"""Black-box tests of `nrv_assist extract` on .tar.bz2 files made of several
bzip2 streams, as the parallel compressors write them."""

import bz2
import io
import os
import random
import shutil
import subprocess
import tarfile
import unittest

from test_nrv_assist_extract import ExtractTestBase, run_extract, tinfo


def sample_members(count=40, seed=5):
    """(name, data) pairs of mixed sizes: text-like runs and random bytes."""
    rng = random.Random(seed)
    members = []
    for i in range(count):
        size = rng.choice([0, 1, 511, 512, 513, 20000, 150000, 400000])
        if i % 3 == 0:
            data = rng.randbytes(size)
        else:
            words = [b"flash ", b"board ", b"zephyr ", b"west ", b"0x1F ", b"\n"]
            data = b"".join(rng.choice(words) for _ in range(size // 4 + 1))[:size]
        members.append(("dir%d/file%02d.bin" % (i % 4, i), data))
    return members


def plain_tar(members):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tf:
        for name, data in members:
            info = tinfo(name)
            info.size = len(data)
            tf.addfile(info, io.BytesIO(data))
    return buf.getvalue()


class MultiStreamBzip2Test(ExtractTestBase):
    @classmethod
    def setUpClass(cls):
        cls.members = sample_members()
        cls.tar = plain_tar(cls.members)

    def produce(self, tool, *args):
        if shutil.which(tool) is None:
            self.skipTest("%s is not installed (scripts/install-deps installs it)" % tool)
        return subprocess.run([tool, *args], input=self.tar, capture_output=True, check=True).stdout

    def halves(self):
        # bzip2 output of the tar's two halves, one after the other: the
        # stream ends in the middle of a member.
        cut = len(self.tar) // 2 + 123
        return bz2.compress(self.tar[:cut]), bz2.compress(self.tar[cut:])

    def assert_extracts_all(self, data):
        src = self.write("toolchain.tar.bz2", data)
        dst = os.path.join(self.tmp, "out")
        res = run_extract(src, dst)
        self.assertEqual((res.returncode, res.stderr), (0, b""))
        found = sorted(os.path.relpath(os.path.join(d, f), dst) for d, _, fs in os.walk(dst) for f in fs)
        self.assertEqual(found, sorted(name for name, _ in self.members))
        for name, want in self.members:
            with open(os.path.join(dst, name), "rb") as f:
                self.assertTrue(f.read() == want, name)

    def test_parallel_producers(self):
        cases = [
            # pbzip2 writes one stream per 100 kB block.
            ("pbzip2", lambda: self.produce("pbzip2", "-c", "-b1", "-p4"), 10),
            ("lbzip2", lambda: self.produce("lbzip2", "-c", "-1", "-n4"), 1),
            ("two_bzip2_outputs", lambda: b"".join(self.halves()), 2),
        ]
        for label, make, streams in cases:
            with self.subTest(label):
                data = make()
                # Each stream starts on a byte with its header and first block.
                self.assertGreaterEqual(data.count(b"BZh1" + b"1AY&SY") + data.count(b"BZh9" + b"1AY&SY"),
                                        streams)
                self.assert_extracts_all(data)

    def test_damaged_later_stream_fails(self):
        first, second = self.halves()
        cases = [
            ("cut", first + second[: len(second) // 2]),
            ("garbage_for_the_second", first + b"garbage!" * 100),
        ]
        for label, bad in cases:
            with self.subTest(label):
                src = self.write(label + ".tar.bz2", bad)
                self.assert_failed(run_extract(src, os.path.join(self.tmp, label)), src)


if __name__ == "__main__":
    unittest.main()
