"""Environment mode: the toolchain environment as one JSON line on standard
output, byte for byte."""

import os
import subprocess
import unittest

from zkharness import ZkTestCase


class GetEnvOutputTest(ZkTestCase):
    def run_get_env(self, env, *args):
        return subprocess.run([self.zk.exe, *args, "--get_env", "26.06.0"], cwd=self.zk.cwd,
                              env=env, capture_output=True, timeout=60)

    def test_whole_line(self):
        home = self.zk.home
        tc = os.path.join(self.zk.zorva, "toolchain", "26.06.0")
        env = {
            "HOME": home,
            "LC_ALL": "C.UTF-8",
            "PATH": "/usr/bin:/bin",
            "ODD": 'C:\\zorva "q"\t\u00e9\U0001F600\x7f/',
            "PYTHONSAFEPATH": "1",
            "PS1": "\\u$ ",
        }
        r = self.run_get_env(env, "-s")
        self.assertEqual(r.returncode, 0, r.stderr)
        prefix = "%s/git/bin:%s/python/bin:%s/tools/bin" % (tc, tc, tc)
        members = [
            ("HOME", home),
            ("LC_ALL", "C.UTF-8"),
            ("PATH", prefix + ":/usr/bin:/bin"),
            # Escapes in pure ASCII, lower-case digits, a surrogate pair
            # above U+FFFF; "/" stays itself.
            ("ODD", 'C:\\\\zorva \\"q\\"\\t\\u00e9\\ud83d\\ude00\\u007f/'),
            ("PS1", "(26.06.0) \\\\u$ "),
            ("ZORVA_VER", "26.06.0"),
            ("ZORVA_OLD_PATH", "/usr/bin:/bin"),
            ("GIT_EXEC_PATH", tc + "/git/libexec/git-core"),
            ("GIT_TEMPLATE_DIR", tc + "/git/share/git-core/templates"),
            ("GIT_CONFIG_NOSYSTEM", "1"),
            ("PYTHONHOME", tc + "/python"),
            ("PYTHONPATH", tc + "/python/lib/python3/site-packages"),
            ("ZORVA_OLD_PS1", "\\\\u$ "),
            ("GIT_ATTR_NOSYSTEM", "1"),
            ("ZEPHYR_SDK_INSTALL_DIR", tc + "/zephyr-sdk"),
            ("ZEPHYR_TOOLCHAIN_VARIANT", "zephyr"),
        ]
        line = "{" + ", ".join('"%s": "%s"' % m for m in members) + "}\n"
        self.assertEqual(r.stdout.decode("ascii"), line)
        # Console logging goes to standard error only.
        self.assertIn(b"Disable Debug Mode", r.stderr)

    def test_environment_without_path_or_prompt(self):
        r = self.run_get_env({"HOME": self.zk.home})
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.decode("ascii")
        # No PATH and no PS1: the prefix alone, without a separator (an
        # empty entry would be the working folder); the prompt keeps its
        # placeholder.
        self.assertTrue(out.startswith('{"HOME": "%s", "ZORVA_VER": "26.06.0", "ZORVA_OLD_PATH": "", '
                                       % self.zk.home), out)
        self.assertIn('/tools/bin", "PYTHONHOME": ', out)
        self.assertIn('"ZORVA_OLD_PS1": "", "GIT_ATTR_NOSYSTEM": "1", "PS1": "(26.06.0) $PS1", ', out)
        self.assertTrue(out.endswith('"ZEPHYR_TOOLCHAIN_VARIANT": "zephyr"}\n'), out)
        # An empty PATH: the same.
        r = self.run_get_env({"HOME": self.zk.home, "PATH": ""})
        out = r.stdout.decode("ascii")
        self.assertTrue(out.startswith('{"HOME": "%s", "PATH": "%s/toolchain/26.06.0/git/bin:'
                                       % (self.zk.home, self.zk.zorva)), out)
        self.assertIn('/tools/bin", "ZORVA_VER": ', out)


if __name__ == "__main__":
    unittest.main()
