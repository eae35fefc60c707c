"""Start-up of zorvakit: the environment configuration from conf/env_conf.yml,
debug mode, folder creation, environment mode and the log file."""

import json
import os
import re
import subprocess
import unittest

from zkharness import GREETING, ZkTestCase

ENV_CONF = """\
DOWNLOAD_PATH: "{root}/dl/{root}"
TOOLCHAIN_PATH: "{root}/tc"
ENV_PATH_LIST:
  - PLATFORM: Windows
    GIT_EXEC_PATH: w
    GIT_TEMPLATE_DIR: w
    PATH: w
    PYTHONHOME: w
    PYTHONPATH: w
    ZEPHYR_SDK_INSTALL_DIR: w
  - PLATFORM: Linux
    GIT_EXEC_PATH: first
    GIT_TEMPLATE_DIR: first
    PATH: first
    PYTHONHOME: first
    PYTHONPATH: first
    ZEPHYR_SDK_INSTALL_DIR: first
  - PLATFORM: Linux
    GIT_EXEC_PATH: "{root}/git/{toolchain_ver}"
    GIT_TEMPLATE_DIR: "{root}/tpl"
    PATH: "{root}/tc/{toolchain_ver}/bin:{root}/tc/{toolchain_ver}/py"
    PYTHONHOME: "{root}/py"
    PYTHONPATH: "{root}/pp"
    ZEPHYR_SDK_INSTALL_DIR: "{root}/sdk/{toolchain_ver}"
TOOLCHAIN_OVERRIDES:
  "<26.05.0":
    Linux:
      ZEPHYR_SDK_INSTALL_DIR: "{root}/old-sdk"
  "26.07.0":
    Windows:
      PYTHONHOME: w
  ">=26.07.0":
    Linux:
      PYTHONHOME: "{root}/later"
"""

LINUX_ONLY_WINDOWS = ENV_CONF.split("  - PLATFORM: Linux")[0] + "TOOLCHAIN_OVERRIDES:\n"

LOG_NAME = re.compile(r"^tool_log_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$")
LOG_RECORD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - DEBUG - (\S*):(\d+) - (.*)$")


class EnvironmentConfigTest(ZkTestCase):
    def env_json(self, version, *args):
        r = self.zk.run("--get_env", version, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout), r

    def test_templates_from_the_last_matching_entry_with_root_replaced(self):
        self.zk.write_conf("env_conf.yml", ENV_CONF)
        root = self.zk.zorva
        env, r = self.env_json("26.06.0")
        self.assertEqual(env["GIT_EXEC_PATH"], root + "/git/26.06.0")
        self.assertTrue(env["PATH"].startswith("%s/tc/26.06.0/bin:%s/tc/26.06.0/py:" % (root, root)), env["PATH"])
        self.assertEqual(env["PYTHONHOME"], root + "/py")
        self.assertEqual(env["ZEPHYR_SDK_INSTALL_DIR"], root + "/sdk/26.06.0")
        # Override templates get "{root}" replaced too.
        old, _ = self.env_json("26.04.0")
        self.assertEqual(old["ZEPHYR_SDK_INSTALL_DIR"], root + "/old-sdk")
        later, _ = self.env_json("26.08.0")
        self.assertEqual(later["PYTHONHOME"], root + "/later")
        # A key with nothing for this platform is kept as an empty mapping,
        # so it still applies (the defaults) and hides the later constraint.
        other, _ = self.env_json("26.07.0")
        self.assertEqual(other["PYTHONHOME"], root + "/py")
        # "{root}" twice in one template: both replaced.
        self.assertTrue(os.path.isdir("%s/dl/%s" % (root, root)))
        self.assertTrue(os.path.isdir(root + "/tc"))

    def test_environment_mode_prints_json_alone(self):
        r = self.zk.run("-s", "--get_env", "26.06.0", "--default_cmd", "help")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.count("\n"), 1)
        env = json.loads(r.stdout)
        self.assertEqual(env["ZORVA_VER"], "26.06.0")
        # No greeting, no update check, no batch; the debug line of -s goes
        # to standard error.
        self.assertNotIn(GREETING, r.stderr)
        self.assertNotIn("Sync Server Information", r.stderr)
        self.assertNotIn("Exiting", r.stderr)
        self.assertIn("Disable Debug Mode", r.stderr)
        # The shipped configuration creates the workspace folders.
        self.assertTrue(os.path.isdir(self.zk.download_dir))
        self.assertTrue(os.path.isdir(self.zk.toolchain_dir))

    def test_runs_without_a_request_load_no_http_client(self):
        # The dynamic loader names every library it maps; the HTTP client
        # (and all it brings) belongs to the SDK listing alone.
        self.zk.remove_conf("server_setting.xml")
        for args in (["--get_env", "26.06.0"], ["--default_cmd", "exit"]):
            with self.subTest(args=args):
                r = self.zk.run(*args, env={"LD_DEBUG": "libs"})
                self.assertEqual(r.returncode, 0, r.stderr)
                loaded = re.findall(r"find library=(\S+)", r.stderr)
                self.assertIn("libc.so.6", loaded)  # the loader did report
                self.assertFalse([name for name in loaded if name.startswith("libcurl")], loaded)

    def test_empty_get_env_counts_as_absent(self):
        r = self.zk.run("--get_env=", input="exit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(GREETING, r.stderr)
        self.assertIn("Sync Server Information", r.stderr)

    def test_existing_plain_file_at_the_download_folder_is_left_alone(self):
        os.makedirs(self.zk.zorva)
        with open(self.zk.download_dir, "w") as f:
            f.write("mine")
        r = self.zk.run("--get_env", "26.06.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(open(self.zk.download_dir).read(), "mine")

    def test_missing_env_conf(self):
        self.zk.remove_conf("env_conf.yml")
        path = os.path.join(self.zk.conf, "env_conf.yml")
        r = self.zk.run(input="exit\n")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.splitlines()[0], path + " not exist.")
        self.assertEqual(len(r.stderr.splitlines()), 2)  # and the one-line diagnostic
        self.assertNotIn(GREETING, r.stderr)
        self.assertIn(" - " + path + " not exist.", self.zk.log_text())

    def test_unusable_env_conf_ends_start_up(self):
        cases = {
            "no platform entry": LINUX_ONLY_WINDOWS,
            "not yaml": "DOWNLOAD_PATH: [unclosed\n",
            "not a mapping": "- a\n- b\n",
            "no ENV_PATH_LIST": 'DOWNLOAD_PATH: "{root}/d"\nTOOLCHAIN_PATH: "{root}/t"\n',
            "template not text": ENV_CONF.replace("PYTHONPATH: \"{root}/pp\"", "PYTHONPATH: [1]"),
            "override not a mapping": ENV_CONF.replace('      ZEPHYR_SDK_INSTALL_DIR: "{root}/old-sdk"', "      - x"),
            "bad tag": ENV_CONF.replace('TOOLCHAIN_PATH: "{root}/tc"', "TOOLCHAIN_PATH: !!python/object:os.system x"),
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.zk.write_conf("env_conf.yml", text)
                r = self.zk.run("--default_cmd", "exit")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertNotIn(GREETING, r.stderr)
                self.assertRegex(r.stderr.splitlines()[-1], r"^zorvakit: ")
        # Folders are made before the missing platform entry is noticed.
        self.assertTrue(os.path.isdir(self.zk.zorva + "/tc"))

    def test_debug_mode_needs_server_setting_in_working_folder(self):
        server = self.zk.serve()
        # -d without the file: debug off, the update check runs.
        r = self.zk.run("-s", "-d", "--default_cmd", "exit")
        self.assertIn("Disable Debug Mode", r.stderr)
        self.assertEqual(server.requests.count("zorvakit/linux/info.yml"), 1)
        # -d with the file: debug on, no update check at all.
        with open(os.path.join(self.zk.cwd, "server_setting.xml"), "w") as f:
            f.write("<S/>")
        r = self.zk.run("-s", "-d", "--default_cmd", "exit")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Enable Debug Mode", r.stderr)
        self.assertNotIn("Sync Server Information", r.stderr)
        self.assertEqual(server.requests.count("zorvakit/linux/info.yml"), 1)
        # Without -s neither line shows; neither is ever logged.
        r = self.zk.run("-d", "--default_cmd", "exit")
        self.assertNotIn("Debug Mode", r.stderr)
        self.assertNotIn("Debug Mode", self.zk.log_text())


class LogFileTest(ZkTestCase):
    def test_log_file_name_and_records(self):
        r = self.zk.run("--default_cmd", "help")
        self.assertEqual(r.returncode, 0, r.stderr)
        files = self.zk.log_files()
        self.assertEqual(len(files), 1)
        self.assertRegex(os.path.basename(files[0]), LOG_NAME)
        records = [LOG_RECORD.match(line) for line in open(files[0], encoding="utf-8").read().splitlines()]
        records = [m for m in records if m]
        messages = [m.group(3) for m in records]
        self.assertIn("Welcome to Norvale Halcyra Utility CLI. Type 'help' or '?' to list commands.", messages)
        self.assertIn("Exiting Norvale Halcyra Utility CLI.", messages)
        # A box record has no source file and line 0; ordinary records all
        # name the same source line.
        box = records[messages.index("Available commands")]
        self.assertEqual((box.group(1), box.group(2)), ("", "0"))
        ordinary = {(m.group(1), m.group(2)) for m in records if m.group(2) != "0"}
        self.assertEqual(len(ordinary), 1)
        # The typed batch is logged only as the log line of the batch.
        self.assertIn("Executing default command: help", messages)


class StandardStreamsTest(ZkTestCase):
    def run_with(self, args, input_bytes=b"", close=None, stdout=subprocess.PIPE):
        """Runs zorvakit with standard stream `close` closed (0, 1 or 2)."""
        return subprocess.run([self.zk.exe, *args], cwd=self.zk.cwd, env=self.zk.env(),
                              input=None if close == 0 else input_bytes,
                              stdin=subprocess.DEVNULL if close == 0 else None,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=(lambda: os.close(close)) if close is not None else None)

    def test_closed_stream_never_becomes_the_log_file(self):
        # What would reach the log file if it took the closed stream's place.
        cases = [
            (0, [], 1, None),                          # end of input at the prompt
            (1, ["--get_env", "26.06.0"], 0, '{"'),    # the JSON
            (2, ["--default_cmd", "show_version"], 0, "\u2554"),  # a box's corner
        ]
        for fd, args, status, stray in cases:
            with self.subTest(closed=fd):
                for path in self.zk.log_files():
                    os.remove(path)
                r = self.run_with(args, close=fd)
                self.assertEqual(r.returncode, status, r.stderr)
                if fd == 0:
                    self.assertRegex(r.stderr.decode().splitlines()[-1], r"^zorvakit: .*end of input")
                else:
                    self.assertNotIn(stray, self.zk.log_text())

    def test_output_that_cannot_be_written_is_a_failure(self):
        cases = [["--get_env", "26.06.0"], ["-h"]]
        for args in cases:
            with self.subTest(args=args, to="full disk"):
                with open("/dev/full", "wb") as full:
                    r = self.run_with(args, stdout=full)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr.decode().splitlines()[-1], r"^zorvakit: .*standard output")
            with self.subTest(args=args, to="closed pipe"):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    r = self.run_with(args, stdout=write_end)
                finally:
                    os.close(write_end)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr.decode().splitlines()[-1], r"^zorvakit: .*standard output")


if __name__ == "__main__":
    unittest.main()
