"""The start-up update check: server sync, tool note, the toolchain question."""

import os
import shutil
import unittest

from zkharness import GREETING, PROMPT, ZkTestCase, archive_name, toolchain_archive

SYNC_BOX = "Sync Server Information"
SYNC_FAILED = "Sync server information failed."
TOOL_NOTE = "Detected a new version of the Tool. Please upgrade the tool manually"
SKIP = "Skip toolchain update."


def question(version):
    return ("Detected a new toolchain version [%s] on server.\n"
            "Input 'yes' to update the toolchain. Otherwise, to skip.\n"
            "Update toolchain? (yes/no): " % version)


class SyncTest(ZkTestCase):
    def test_unreachable_server(self):
        r = self.zk.run(input="exit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("║ " + SYNC_BOX + " ║", r.stderr)
        self.assertLines(r.stderr, SYNC_FAILED, GREETING)
        self.assertNotIn("Update toolchain?", r.stdout)
        self.assertEqual(r.stdout, PROMPT)

    def test_empty_server_settings(self):
        server = self.zk.serve(toolchains=["26.06.0"])
        self.zk.write_conf("server_setting.xml", "<ServerSetting><BaseUrl>%s</BaseUrl></ServerSetting>"
                           % server.base_url)
        r = self.zk.run(input="exit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, SYNC_FAILED, GREETING)
        self.assertEqual(server.requests, [])

    def test_no_request_in_environment_or_debug_mode(self):
        server = self.zk.serve(toolchains=["26.06.0"], tool={"Linux": "9.0.0"})
        r = self.zk.run("--get_env", "26.06.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.zk.cwd, "server_setting.xml"), "w") as f:
            f.write("<ServerSetting/>")
        r = self.zk.run("-d", input="exit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(SYNC_BOX, r.stderr)
        self.assertEqual(server.requests, [])
        self.assertFalse(os.path.exists(os.path.join(self.zk.download_dir, "info.yml")))

    def test_batch_mode_gives_the_note_but_asks_nothing(self):
        server = self.zk.serve(toolchains=["26.06.0"], tool={"Windows": "0.1", "Linux": "1.0.1"})
        r = self.zk.run("--default_cmd", "exit", input="yes\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(TOOL_NOTE, r.stderr)
        self.assertNotIn("New toolchain found.", r.stderr)
        self.assertNotIn("Update toolchain?", r.stdout + r.stderr)
        self.assertLines(r.stderr, GREETING, "Exiting Norvale Halcyra Utility CLI.")
        self.assertEqual(server.requests, ["zorvakit/linux/info.yml"])

    def test_unreadable_info_file_ends_start_up(self):
        server = self.zk.serve()
        server.put("info.yml", b"toolchain_ver: [\n")
        r = self.zk.run(input="exit\n")
        self.assertEqual(r.returncode, 1)
        self.assertNotIn(GREETING, r.stderr)
        self.assertRegex(r.stderr.splitlines()[-1], r"^zorvakit: ")

    def test_download_cut_short_leaves_no_info_file(self):
        server = self.zk.serve(toolchains=["26.06.0", "26.07.0"], tool={"Linux": "9.0.0"})
        server.cut.add("zorvakit/linux/info.yml")
        r = self.zk.run("--default_cmd", "toolchain_list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, SYNC_FAILED, GREETING, "There's no available toolchain.")
        self.assertFalse(os.path.exists(os.path.join(self.zk.download_dir, "info.yml")))

    def test_same_tool_version_gives_no_note(self):
        self.zk.serve(tool={"Linux": "1.0.0.0.0.0"})
        r = self.zk.run("--default_cmd", "exit")
        self.assertNotIn(TOOL_NOTE, r.stderr)
        self.assertNotIn(SYNC_FAILED, r.stderr)


class ToolchainQuestionTest(ZkTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.zk.serve(toolchains=["26.05.0", "26.06.0"])
        self.server.put(archive_name("26.06.0"), toolchain_archive("26.06.0"))
        self.installed = os.path.join(self.zk.toolchain_dir, "26.06.0")

    def test_yes_in_any_case_with_blanks_installs(self):
        for answer in ("yes", "YES", " Yes\t", "yEs  ", "\u3000yes\u00a0"):
            with self.subTest(answer=answer):
                r = self.zk.run(input=answer + "\nexit\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(question("26.06.0") + PROMPT), r.stdout)
                self.assertLines(r.stderr, "New toolchain found.")
                self.assertIn("║ Download Toolchain ║", r.stderr)
                self.assertIn("║ Install Toolchain ║", r.stderr)
                self.assertLines(r.stderr, GREETING)
                self.assertTrue(os.path.isfile(os.path.join(self.installed, "README.txt")))
                shutil.rmtree(self.installed)

    def test_any_other_answer_skips(self):
        for answer in ("y", "yes please", "", "no", "help"):
            with self.subTest(answer=answer):
                requests = len(self.server.requests)
                r = self.zk.run(input=answer + "\nexit\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertLines(r.stderr, SKIP, GREETING)
                # The answer line is not run as a command.
                self.assertNotIn("Available commands", r.stderr)
                self.assertEqual(self.server.requests[requests:], ["zorvakit/linux/info.yml"])
                self.assertFalse(os.path.exists(self.installed))

    def test_note_comes_before_the_question(self):
        self.server.put("info.yml", b'toolchain_ver:\n  - "26.06.0": x\ntool_ver:\n  - Linux: "1.0.1"\n')
        r = self.zk.run(input="no\nexit\n")
        self.assertInOrder(r.stderr, "Note: " + TOOL_NOTE + "\n", "\n" + SKIP + "\n")
        self.assertTrue(r.stdout.startswith(question("26.06.0")))

    def test_end_of_input_at_the_question(self):
        r = self.zk.run(input=None)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, question("26.06.0"))
        self.assertNotIn(GREETING, r.stderr)
        self.assertRegex(r.stderr.splitlines()[-1], r"^zorvakit: ")

    def test_up_to_date_asks_nothing(self):
        self.zk.install_toolchain_folder("26.06.0")
        r = self.zk.run(input="exit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, PROMPT)

    def test_failed_download(self):
        del self.server.files["zorvakit/linux/" + archive_name("26.06.0")]
        r = self.zk.run(input="yes\nexit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, "Download toolchain failed", GREETING)
        self.assertNotIn("Install Toolchain", r.stderr)

    def test_failed_installation(self):
        self.server.put(archive_name("26.06.0"), b"this is no archive")
        r = self.zk.run(input="yes\nexit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("║ Install Toolchain ║", r.stderr)
        self.assertLines(r.stderr, "Install toolchain failed", GREETING)


if __name__ == "__main__":
    unittest.main()
