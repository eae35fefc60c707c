"""Program options of zorvakit: help, usage, option errors, prefixes."""

import json
import unittest

from zkharness import ZkTestCase

USAGE = "usage: zorvakit [-h] [-s] [--default_cmd] [--get_env GET_ENV]\n"
HELP = USAGE + """
Zorvakit Manager

options:
  -h, --help         show this help message and exit
  -s, --show_log     display detailed log information
  --default_cmd      execute multiple commands at once.
  --get_env GET_ENV  get build environment.
"""


class ProgramOptionsTest(ZkTestCase):
    def test_help_ends_before_anything_runs(self):
        for args in (["-h"], ["--help"], ["-s", "--default_cmd", "exit", "-h"], ["--he"]):
            with self.subTest(args=args):
                r = self.zk.run(*args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, HELP)
                self.assertEqual(r.stderr, "")
                self.assertEqual(self.zk.log_files(), [])

    def test_option_errors(self):
        cases = [
            (["--de", "x"], "ambiguous option: --de could match --debug, --default_cmd"),
            (["--bogus", "a"], "unrecognized arguments: --bogus a"),
            (["extra"], "unrecognized arguments: extra"),
            (["--get_env"], "argument --get_env: expected one argument"),
            (["--get_env", "-s"], "argument --get_env: expected one argument"),
            (["--default_cmd"], "argument --default_cmd: expected one argument"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.zk.run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr, USAGE + "zorvakit: error: " + message + "\n")
                self.assertEqual(self.zk.log_files(), [])

    def test_accepted_forms(self):
        # Shortened names, flags written together, hidden options, "=" values,
        # the last occurrence winning: each line runs one batch and exits 0.
        cases = [
            ["--show_", "--default_cmd", "help quit"],
            ["-sd", "--default_cmd=help quit"],
            ["-s", "--workspace", "/elsewhere", "--default_cmd", "help quit"],
            ["-s", "--default_cmd", "exit", "--default_cmd", "help quit"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.zk.run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Exit Norvale Halcyra Utility CLI.", r.stderr)

    def test_last_get_env_wins(self):
        r = self.zk.run("--get_env=26.06.0", "--get_env", "26.05.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["ZORVA_VER"], "26.05.0")


if __name__ == "__main__":
    unittest.main()
