"""The toolchain and driver commands, and the SDK labels of toolchain_list."""

import io
import os
import unittest
import zipfile

from zkharness import EXIT_MSG, URL_PATH, ZkTestCase, archive_name, toolchain_archive

LIST_BOX = "║ Toolchain Version List ║"
BOX_BOTTOM = "╚"

SPLIT_RULES = """sdk_version_map:
  - constraint: ">= 30.0.0"
    zephyr_sdk: ""
  - constraint: "<26.05.0"
    zephyr_sdk: "0.16.8"
  - constraint: ">= 26.05.0"
    zephyr_sdk: "0.17.0"
"""


def zip_archive(version):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("%s/README.txt" % version, "toolchain %s\n" % version)
    return buf.getvalue()


def listed_lines(stderr):
    """The lines after the list box, up to the exit message."""
    lines = stderr.splitlines()
    start = lines.index(next(l for l in lines if LIST_BOX in l)) + 2
    assert lines[start - 1].startswith(BOX_BOTTOM), lines
    end = lines.index(EXIT_MSG, start)
    return lines[start:end]


class ToolchainInstallTest(ZkTestCase):
    def test_archive_is_unpacked_into_the_toolchain_folder(self):
        cases = [("26.06.0", "zorva_toolchain_{version}.tar.gz", archive_name, toolchain_archive),
                 ("26.07.1", "zorva_toolchain_{version}.zip",
                  lambda v: "zorva_toolchain_%s.zip" % v, zip_archive)]
        for version, name_format, name, make in cases:
            with self.subTest(version=version):
                server = self.zk.serve(toolchains=[version])
                self.zk.point_at(server.base_url, name_format=name_format)
                server.put(name(version), make(version))
                r = self.zk.run("--default_cmd", "toolchain_install -v " + version)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertInOrder(r.stderr, "║ Download Toolchain ║", "║ Install Toolchain ║", EXIT_MSG)
                self.assertNotIn("failed", r.stderr)
                with open(os.path.join(self.zk.toolchain_dir, version, "README.txt")) as f:
                    self.assertEqual(f.read(), "toolchain %s\n" % version)

    def test_installed_version_is_not_downloaded_again(self):
        server = self.zk.serve(toolchains=["26.06.0"])
        server.put(archive_name("26.06.0"), toolchain_archive("26.06.0"))
        self.zk.install_toolchain_folder("26.06.0")
        r = self.zk.run("--default_cmd", "toolchain_install -v 26.06.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("already installed", r.stderr)
        self.assertNotIn("Download Toolchain", r.stderr)
        self.assertIn("This version of the toolchain is already installed.", self.zk.log_text())
        self.assertEqual(server.requests, [URL_PATH + "info.yml"])
        r = self.zk.run("-s", "--default_cmd", "toolchain_install -v 26.06.0")
        self.assertLines(r.stderr, "This version of the toolchain is already installed.")

    def test_version_not_offered(self):
        self.zk.serve(toolchains=["26.06.0"])
        r = self.zk.run("--default_cmd", "toolchain_install -v 26.09.9")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertInOrder(r.stderr, "║ Download Toolchain ║", "\nDownload toolchain failed\n", EXIT_MSG)
        self.assertNotIn("Install Toolchain", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.zk.toolchain_dir, "26.09.9")))

    def test_broken_archive_stays_in_the_download_folder(self):
        server = self.zk.serve(toolchains=["26.06.0"])
        server.put(archive_name("26.06.0"), b"not an archive")
        r = self.zk.run("--default_cmd", "toolchain_install -v 26.06.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertInOrder(r.stderr, "║ Install Toolchain ║", "\nInstall toolchain failed\n")
        self.assertTrue(os.path.isfile(os.path.join(self.zk.download_dir, archive_name("26.06.0"))))
        self.assertFalse(os.path.exists(os.path.join(self.zk.toolchain_dir, "26.06.0")))

    def test_truncated_archive_leaves_no_version_folder(self):
        # The first members are unpacked before the end of the data is missed.
        files = {"f%02d.txt" % i: os.urandom(20000).hex() for i in range(10)}
        whole = toolchain_archive("26.06.0", files)
        server = self.zk.serve(toolchains=["26.06.0"])
        server.put(archive_name("26.06.0"), whole[:len(whole) // 2])
        self.zk.install_toolchain_folder("26.05.0")
        r = self.zk.run("--default_cmd", "toolchain_install -v 26.06.0;toolchain_list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertInOrder(r.stderr, "\nInstall toolchain failed\n", LIST_BOX)
        self.assertEqual(sorted(os.listdir(self.zk.toolchain_dir)), ["26.05.0"])
        [line] = listed_lines(r.stderr)
        self.assertNotIn("[Installed]", line)
        # Not counted as installed: the next install downloads and unpacks it.
        server.put(archive_name("26.06.0"), whole)
        r = self.zk.run("--default_cmd", "toolchain_install -v 26.06.0")
        self.assertInOrder(r.stderr, "║ Download Toolchain ║", "║ Install Toolchain ║", EXIT_MSG)
        self.assertNotIn("failed", r.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.zk.toolchain_dir, "26.06.0"))), sorted(files))


class ToolchainListTest(ZkTestCase):
    def test_offered_versions_with_labels_and_marks(self):
        server = self.zk.serve()
        # 26.05 reads as a number in YAML: listed as written, without a label.
        server.put("info.yml", b'toolchain_ver:\n  - "26.04.2": {}\n  - "26.05.0_pico": {}\n'
                   b'  - 26.05: {}\n  - "26.06.0": {}\n  - "30.0.0": {}\ntool_ver: []\n')
        self.zk.write_conf("zephyr_sdk_version.yml", SPLIT_RULES)
        for v in ("26.06.0", "25.01.0", "26.05.0_pico"):
            self.zk.install_toolchain_folder(v)
        r = self.zk.run("--default_cmd", "toolchain_list")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Installed but not offered (25.01.0) is not listed; the variant gets
        # no label; an empty SDK value gives none.
        self.assertEqual(listed_lines(r.stderr), [
            "26.04.2 (Zephyr SDK 0.16.8)",
            "26.05.0_pico [Installed]",
            "26.05",
            "26.06.0 (Zephyr SDK 0.17.0) [Installed]",
            "30.0.0",
        ])

    def test_debug_mode_lists_installed_versions(self):
        installed = ["26.06.0", "25.01.0", "26.04.2", "26.05.0_pico"]
        for v in installed:
            self.zk.install_toolchain_folder(v)
        os.makedirs(os.path.join(self.zk.toolchain_dir, "not-a-version"))
        os.makedirs(self.zk.download_dir, exist_ok=True)
        with open(os.path.join(self.zk.download_dir, "info.yml"), "w") as f:
            f.write('toolchain_ver:\n  - "27.0.0": {}\ntool_ver: []\n')
        with open(os.path.join(self.zk.cwd, "server_setting.xml"), "w") as f:
            f.write("<ServerSetting/>")
        self.zk.write_conf("zephyr_sdk_version.yml", SPLIT_RULES)
        r = self.zk.run("-d", "--default_cmd", "toolchain_list")
        self.assertEqual(r.returncode, 0, r.stderr)
        order = [n for n in os.listdir(self.zk.toolchain_dir) if n in installed]
        label = {"26.06.0": " (Zephyr SDK 0.17.0)", "25.01.0": " (Zephyr SDK 0.16.8)",
                 "26.04.2": " (Zephyr SDK 0.16.8)", "26.05.0_pico": ""}
        self.assertEqual(listed_lines(r.stderr), [v + label[v] + " [Installed]" for v in order])

    def test_nothing_installed_nor_offered(self):
        self.zk.serve(toolchains=[])
        r = self.zk.run("--default_cmd", "toolchain_list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, "There's no available toolchain.", EXIT_MSG)
        self.assertNotIn("Toolchain Version List", r.stderr)

    def test_installed_without_info_file_lists_nothing(self):
        self.zk.install_toolchain_folder("26.06.0")
        r = self.zk.run("--default_cmd", "toolchain_list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(listed_lines(r.stderr), [])

    def test_rules_files_that_give_no_labels(self):
        cases = {
            "missing": None,
            "not YAML": b"sdk_version_map: [\n  - constraint: x\n",
            "refused tag": b"sdk_version_map: !!python/object:os.system {}\n",
            "null rules": b"sdk_version_map:\n",
            "empty rules": b"sdk_version_map: []\n",
            "a folder": "folder",
        }
        self.zk.serve(toolchains=["26.04.2", "26.06.0"])
        path = os.path.join(self.zk.conf, "zephyr_sdk_version.yml")
        for name, content in cases.items():
            with self.subTest(name):
                if os.path.isdir(path):
                    os.rmdir(path)
                elif os.path.exists(path):
                    os.remove(path)
                if content == "folder":
                    os.mkdir(path)
                elif content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                r = self.zk.run("--default_cmd", "toolchain_list")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(listed_lines(r.stderr), ["26.04.2", "26.06.0"])

    def test_rules_files_that_end_the_program(self):
        cases = {
            "not UTF-8": b"sdk_version_map:\n  - zephyr_sdk: \"0.1\xff\"\n",
            "no entry": b"other: []\n",
            "not a mapping": b"- constraint: '<1.0'\n",
            "empty document": b"",
        }
        self.zk.serve(toolchains=["26.06.0"])
        for name, content in cases.items():
            with self.subTest(name):
                with open(os.path.join(self.zk.conf, "zephyr_sdk_version.yml"), "wb") as f:
                    f.write(content)
                r = self.zk.run("--default_cmd", "toolchain_list;show_version")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(LIST_BOX, r.stderr)
                self.assertNotIn("26.06.0", r.stderr.split(LIST_BOX)[1])
                self.assertNotIn("Tool Version", r.stderr)
                self.assertRegex(r.stderr.splitlines()[-1], r"^zorvakit: ")

    def test_rules_are_read_once_per_run(self):
        # A console command file changes the rules file between two lists.
        rules = os.path.join(self.zk.conf, "zephyr_sdk_version.yml")
        cases = [
            ("kept after a change", SPLIT_RULES, 'echo "sdk_version_map: []" > "%s"' % rules,
             "26.06.0 (Zephyr SDK 0.17.0) [Installed]"),
            ("missing stays missing", None, "printf '%%s\\n' 'sdk_version_map:' '  - zephyr_sdk: \"9\"' > \"%s\""
             % rules, "26.06.0 [Installed]"),
        ]
        self.zk.serve(toolchains=["26.06.0"])
        self.zk.install_toolchain_folder("26.06.0")
        cmd_file = os.path.join(self.zk.cwd, "cmds.sh")
        for name, before, change, line in cases:
            with self.subTest(name):
                if before is None:
                    os.remove(rules)
                else:
                    self.zk.write_conf("zephyr_sdk_version.yml", before)
                with open(cmd_file, "w") as f:
                    f.write(change + "\n")
                r = self.zk.run("--default_cmd",
                                "toolchain_list;toolchain_launch -v 26.06.0 -f %s;toolchain_list" % cmd_file)
                self.assertEqual(r.returncode, 0, r.stderr)
                first, second = r.stderr.split(LIST_BOX)[1:]
                self.assertIn("\n" + line + "\n", first)
                self.assertIn("\n" + line + "\n", second)
                with open(rules) as f:
                    self.assertNotEqual(f.read(), before)


class ToolchainUninstallTest(ZkTestCase):
    def test_nothing_is_removed(self):
        self.zk.install_toolchain_folder("26.06.0")
        r = self.zk.run("--default_cmd", "toolchain_uninstall -v 26.06.0;toolchain_uninstall -v 26.06")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr,
                         "Please manually remove the toolchain directory under the %s path."
                         % self.zk.toolchain_dir,
                         "There is no specific toolchain archives here.", EXIT_MSG)
        self.assertTrue(os.path.isdir(os.path.join(self.zk.toolchain_dir, "26.06.0")))


class ShowVersionTest(ZkTestCase):
    def test_box_and_help(self):
        with open(os.path.join(self.zk.root, "version.txt"), "w") as f:
            f.write("Version: 2.3.4.5.6\n")
        r = self.zk.run("--default_cmd", "show_version")
        self.assertIn("║ Tool Version: 2.3.4.5.6 ║", r.stderr)
        r = self.zk.run("--default_cmd", "show_version -h")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("usage: show_version [-h]", r.stdout)
        self.assertNotIn("Tool Version", r.stderr)


class ToolchainLaunchTest(ZkTestCase):
    def test_not_installed(self):
        r = self.zk.run("--default_cmd", "toolchain_launch -v 26.06.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, "The corresponding toolchain is not yet installed.", EXIT_MSG)
        self.assertFalse(os.path.exists(os.path.join(self.zk.cwd, "temp_bashrc")))

    def test_console_runs_the_command_file(self):
        self.zk.install_toolchain_folder("26.06.0")
        cmd_file = os.path.join(self.zk.cwd, "cmds.sh")
        with open(cmd_file, "w") as f:
            f.write('echo "in console $ZORVA_VER"\necho done > marker.txt\n')
        r = self.zk.run("--default_cmd", "toolchain_launch -n -v 26.06.0 -f %s;show_version" % cmd_file)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Norvale Zephyr Develop Environment", r.stdout)
        self.assertIn("in console 26.06.0\n", r.stdout)
        with open(os.path.join(self.zk.cwd, "marker.txt")) as f:
            self.assertEqual(f.read(), "done\n")
        self.assertNotIn("Launch toolchain failed", r.stderr)
        self.assertIn("Tool Version", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.zk.cwd, "temp_bashrc")))


INSTALLER = """#!/bin/sh
here=$(dirname "$0")
mkdir -p "$here/driver"
echo "$*" > "$here/args-{log}"
# Written whole, then moved into place: the log's presence is the signal.
printf '%s\\n' "{text}" > "$here/driver/{log}.part"
mv "$here/driver/{log}.part" "$here/driver/{log}"
"""


class DriverCommandsTest(ZkTestCase):
    def put_installer(self, name, log, text):
        path = os.path.join(self.zk.root, name)
        with open(path, "w") as f:
            f.write(INSTALLER.format(log=log, text=text))
        os.chmod(path, 0o755)

    def test_install_and_uninstall(self):
        cases = [
            # command, installer, log, log text, outcome line
            ("install_qvx", "InstQVX.exe", "nrv_devs_i.log", "2 matching device(s) found", "Install QVX Done"),
            ("install_qvx -h", "InstQVX.exe", "nrv_devs_i.log", "1 matching device(s) found",
             "Install QVX Done"),
            ("install_qvx", "InstQVX.exe", "nrv_devs_i.log", "no matching devices", "Install QVX driver failed."),
            ("uninstall_qvx anything", "RmvQVX.exe", "nrv_devs_r.log", "1 matching device(s) found",
             "Uninstall QVX Done"),
            ("uninstall_qvx", "RmvQVX.exe", "nrv_devs_r.log", "nothing", "UnInstall QVX driver failed"),
        ]
        for command, installer, log, text, outcome in cases:
            with self.subTest(command=command, text=text):
                self.put_installer(installer, log, text)
                r = self.zk.run("--default_cmd", command)
                self.assertEqual(r.returncode, 0, r.stderr)
                box = "║ Install QVX driver ║" if installer == "InstQVX.exe" else "║ UnInstall QVX driver ║"
                self.assertInOrder(r.stderr, box, "\n" + outcome + "\n", EXIT_MSG)
                self.assertNotIn("usage:", r.stdout + r.stderr)
                # The argument text is not passed on.
                with open(os.path.join(self.zk.root, "args-" + log)) as f:
                    self.assertEqual(f.read(), "\n")

    def test_missing_installers(self):
        r = self.zk.run("--default_cmd", "install_qvx;uninstall_qvx")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, "Install QVX driver failed.", "UnInstall QVX driver failed", EXIT_MSG)


if __name__ == "__main__":
    unittest.main()
