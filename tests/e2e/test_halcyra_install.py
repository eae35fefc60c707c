"""halcyra_install with a fake west that records how it was run and makes
the folders a real `west init` makes."""

import json
import os
import stat
import subprocess
import textwrap
import urllib.parse

import zkharness

FAKE_WEST = textwrap.dedent(r"""
    #!/usr/bin/env python3
    import json, os, subprocess, sys
    args = sys.argv[1:]
    rec = {"argv0": sys.argv[0], "args": args, "cwd": os.getcwd(),
           "GIT_SSH_COMMAND": os.environ.get("GIT_SSH_COMMAND")}
    ssh = os.environ.get("GIT_SSH_COMMAND")
    if ssh:
        # git runs the value through a shell: see what ssh would be given
        out = subprocess.run(["sh", "-c", ssh + ' "$@"', "sh", "host"], capture_output=True, text=True)
        rec["ssh_argv"] = json.loads(out.stdout) if out.returncode == 0 else out.stderr
    with open(os.environ["WEST_LOG"], "a") as f:
        f.write(json.dumps(rec) + "\n")
    print("fake west " + " ".join(args))
    if os.environ.get("WEST_STATUS", "0") != "0":
        sys.exit(int(os.environ["WEST_STATUS"]))
    if args[:2] == ["init", "-m"]:
        folder = args[-1]
        os.makedirs(os.path.join(folder, ".west"))
        if os.environ.get("WEST_FAIL_AFTER_CLONE"):
            os.makedirs(os.path.join(folder, "halcyra", "part"))
            sys.exit(int(os.environ["WEST_FAIL_AFTER_CLONE"]))
        if os.environ.get("WEST_INTERNAL_LAYOUT") == "1":
            repo = os.path.join(folder, "norvale-internal")
            os.makedirs(os.path.join(repo, "submanifests", "nested"))
            if os.environ.get("WEST_NO_MANIFEST") != "1":
                with open(os.path.join(repo, "west.yml"), "w") as f:
                    f.write("manifest: {}\n")
                os.chmod(os.path.join(repo, "west.yml"), 0o640)
            with open(os.path.join(repo, "submanifests", "a.yml"), "w") as f:
                f.write("a\n")
            with open(os.path.join(repo, "submanifests", "nested", "b.yml"), "w") as f:
                f.write("b\n")
            os.symlink("a.yml", os.path.join(repo, "submanifests", "link.yml"))
            with open(os.path.join(folder, ".west", "config"), "w") as f:
                f.write("old\n")
            if os.environ.get("WEST_MAKES_LOCAL_COPY") == "1":
                os.makedirs(os.path.join(folder, "nrv_jenkins", "submanifests"))
    elif args[:2] == ["init", "-l"]:
        if not os.path.isfile(os.path.join(args[2], "west.yml")) or os.path.exists(".west"):
            sys.exit(3)
        os.makedirs(".west")
""").lstrip()

FAKE_SSH = "#!/usr/bin/env python3\nimport json, sys\nprint(json.dumps(sys.argv[1:]))\n"

NOT_FOUND = ("west not found. Please install at least one Norvale toolchain version first "
             "(e.g. 'toolchain_install -v <version>').")


def write_exe(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class HalcyraInstall(zkharness.ZkTestCase):
    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.zk.home, "fakebin")
        write_exe(os.path.join(self.bin, "west"), FAKE_WEST)
        write_exe(os.path.join(self.bin, "ssh"), FAKE_SSH)
        self.west_log = os.path.join(self.zk.home, "west.log")
        self.path = self.bin + ":/usr/bin:/bin"

    def install(self, args, path=None, **env):
        """Types the command at the prompt (batch mode would split at ";")."""
        env.setdefault("PATH", self.path if path is None else path)
        env["WEST_LOG"] = self.west_log
        r = self.zk.run(input="halcyra_install " + args + "\nexit\n", env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def runs(self):
        if not os.path.exists(self.west_log):
            return []
        with open(self.west_log) as f:
            return [json.loads(l) for l in f]

    def test_versioned_sdk(self):
        r = self.install("-v 26.06.0 -u dev.user")
        target = os.path.join(self.zk.zorva, "Halcyra-26.06.0")
        west = os.path.join(self.bin, "west")
        self.assertInOrder(r.stderr, "Install Halcyra SDK 26.06.0",
                           "Running: %s init -m https://github.com/Norvale/halcyra.git --mr 26.06.0 Halcyra-26.06.0"
                           % west,
                           "Install path: " + target,
                           "Halcyra SDK installed successfully at %s." % target)
        self.assertNotIn("SSH username", r.stderr)
        self.assertIn("fake west init", r.stdout)  # west's own output reaches the console
        [run] = self.runs()
        self.assertEqual(run["args"], ["init", "-m", "https://github.com/Norvale/halcyra.git", "--mr",
                                       "26.06.0", "Halcyra-26.06.0"])
        self.assertEqual(run["cwd"], self.zk.zorva)
        self.assertIsNone(run["GIT_SSH_COMMAND"])
        self.assertTrue(os.path.isdir(target))

        again = self.install("-v 26.06.0")
        self.assertIn("Halcyra SDK '26.06.0' is already installed at %s. Skipping installation." % target,
                      again.stderr)
        self.assertEqual(len(self.runs()), 1)

    def test_internal_sdk_with_hostile_user_name(self):
        user = "o'ne;$HOME\"x"
        r = self.install("-v internal -u " + user, WEST_INTERNAL_LAYOUT="1")
        root = os.path.join(self.zk.zorva, "zephyrproject")
        jenkins = os.path.join(root, "nrv_jenkins")
        src = os.path.join(root, "norvale-internal")
        self.assertInOrder(r.stderr, "Install Internal Halcyra SDK", "SSH username: " + user,
                           "Running: ", "Install path: " + root, "Setup Internal Halcyra SDK",
                           "Creating nrv_jenkins directory ...",
                           "Copying: %s -> %s" % (os.path.join(src, "west.yml"), os.path.join(jenkins, "west.yml")),
                           "Copying: %s -> %s" % (os.path.join(src, "submanifests"),
                                                  os.path.join(jenkins, "submanifests")),
                           "Removing old .west directory: " + os.path.join(root, ".west"),
                           "Running: %s init -l nrv_jenkins" % os.path.join(self.bin, "west"),
                           "Halcyra SDK installed successfully at %s." % root)
        first, second = self.runs()
        self.assertEqual(first["args"][:3], ["init", "-m", first["args"][2]])
        self.assertTrue(first["args"][2].startswith("ssh://"), first["args"])
        # The login name comes from -u alone, never from the URL.
        self.assertIsNone(urllib.parse.urlsplit(first["args"][2]).username, first["args"])
        self.assertTrue(first["args"][2].endswith("/prj/digital/db/zephyrproject-rtos/apps-internal.git"))
        self.assertEqual(first["args"][3], "zephyrproject")
        self.assertNotIn("--mr", first["args"])
        self.assertEqual(first["ssh_argv"], ["-l", user, "host"])
        self.assertEqual(second["args"], ["init", "-l", "nrv_jenkins"])
        self.assertEqual(second["cwd"], root)
        self.assertIsNone(second["GIT_SSH_COMMAND"])
        copied = os.path.join(jenkins, "west.yml")
        self.assertEqual(stat.S_IMODE(os.stat(copied).st_mode), 0o640)
        self.assertEqual(os.stat(copied).st_mtime, os.stat(os.path.join(src, "west.yml")).st_mtime)
        sub = os.path.join(jenkins, "submanifests")
        self.assertEqual(open(os.path.join(sub, "nested", "b.yml")).read(), "b\n")
        self.assertFalse(os.path.islink(os.path.join(sub, "link.yml")))
        self.assertEqual(open(os.path.join(sub, "link.yml")).read(), "a\n")
        self.assertFalse(os.path.exists(os.path.join(root, ".west", "config")))

    def test_internal_without_user_keeps_the_users_ssh_command(self):
        r = self.install("-v internal", WEST_INTERNAL_LAYOUT="1", GIT_SSH_COMMAND="ssh -l keep")
        self.assertNotIn("SSH username", r.stderr)
        self.assertEqual(self.runs()[0]["GIT_SSH_COMMAND"], "ssh -l keep")

    def test_internal_clone_without_manifest(self):
        r = self.install("-v internal", WEST_INTERNAL_LAYOUT="1", WEST_NO_MANIFEST="1")
        self.assertIn("Failed to copy west.yml: ", r.stderr)
        self.assertNotIn("installed successfully", r.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.zk.zorva, "zephyrproject")))
        self.assertEqual(len(self.runs()), 1)

    def test_existing_submanifests_copy_is_a_failure(self):
        r = self.install("-v internal", WEST_INTERNAL_LAYOUT="1", WEST_MAKES_LOCAL_COPY="1")
        jenkins = os.path.join(self.zk.zorva, "zephyrproject", "nrv_jenkins")
        self.assertIn("Failed to copy submanifests: ", r.stderr)
        self.assertNotIn("installed successfully", r.stderr)
        self.assertEqual(os.listdir(os.path.join(jenkins, "submanifests")), [])
        self.assertEqual(len(self.runs()), 1)

    def test_ctrl_c_ends_a_west_that_keeps_running(self):
        # This west ignores Ctrl-C itself: the shell has to end it.
        pid_file = os.path.join(self.zk.home, "west.pid")
        write_exe(os.path.join(self.bin, "west"),
                  "#!/bin/bash\ntrap '' INT\nmkdir -p \"${@: -1}/.west\"\necho $$ > %s\necho west running\n"
                  "while :; do sleep 0.1; done\n" % pid_file)
        run = self.pty(env={"PATH": self.path})
        run.read_until(zkharness.PROMPT)
        run.type("halcyra_install -v 1.0.0\n")
        run.read_until("west running")
        run.ctrl_c()
        run.read_until(zkharness.HINT)
        run.read_until(zkharness.PROMPT)
        with open(pid_file) as f:
            pid = int(f.read())
        self.assertFalse(os.path.exists("/proc/%d" % pid) and
                         open("/proc/%d/stat" % pid).read().split(")")[-1].split()[0] != "Z")
        run.type("exit\n")
        run.read_until(zkharness.EXIT_MSG)
        self.assertEqual(run.wait(), 0)
        out = run.output.decode(errors="replace")
        self.assertNotIn("west init failed.", out)
        self.assertNotIn("installed successfully", out)
        # The folder the interrupted west made does not count as installed.
        self.assertFalse(os.path.exists(os.path.join(self.zk.zorva, "Halcyra-1.0.0")))

    def test_west_failure(self):
        target = os.path.join(self.zk.zorva, "Halcyra-1.2.3")
        for env in ({"WEST_STATUS": "2"}, {"WEST_FAIL_AFTER_CLONE": "1"}):
            with self.subTest(env=env):
                r = self.install("-v 1.2.3", **env)
                self.assertIn("west init failed.", r.stderr)
                self.assertNotIn("installed successfully", r.stderr)
                self.assertFalse(os.path.exists(target))
        # Not taken for installed: the next run tries again.
        self.install("-v 1.2.3")
        self.assertEqual(len(self.runs()), 3)
        self.assertTrue(os.path.isdir(os.path.join(target, ".west")))
        # Something that was there before west ran is never removed.
        keep = os.path.join(self.zk.zorva, "Halcyra-2.0.0")
        with open(keep, "w") as f:
            f.write("mine\n")
        r = self.install("-v 2.0.0", WEST_STATUS="2")
        self.assertIn("west init failed.", r.stderr)
        self.assertEqual(open(keep).read(), "mine\n")

    def test_west_search_order(self):
        # Nothing on PATH or in ~/.local/bin: the newest toolchain's west in
        # this platform's layout (a Windows west.exe does not count here).
        for ver in ("26.9.0", "26.10.0"):
            write_exe(os.path.join(self.zk.toolchain_dir, ver, "python", "bin", "west"), FAKE_WEST)
        write_exe(os.path.join(self.zk.toolchain_dir, "26.11.0", "python", "Scripts", "west.exe"), FAKE_WEST)
        r = self.install("-v 1.0.0", path="/usr/bin:/bin")
        self.assertEqual(self.runs()[0]["argv0"],
                         os.path.join(self.zk.toolchain_dir, "26.10.0", "python", "bin", "west"))
        # ~/.local/bin/west comes before the toolchains.
        local = os.path.join(self.zk.home, ".local", "bin", "west")
        write_exe(local, FAKE_WEST)
        self.install("-v 2.0.0", path="/usr/bin:/bin")
        self.assertEqual(self.runs()[1]["argv0"], local)
        # A toolchain name that is not all integers turns the toolchain search off.
        os.remove(local)
        os.makedirs(os.path.join(self.zk.toolchain_dir, "26.05.0_pico"))
        r = self.install("-v 3.0.0", path="/usr/bin:/bin")
        self.assertIn(NOT_FOUND, r.stderr)
        self.assertEqual(len(self.runs()), 2)
        self.assertFalse(os.path.exists(os.path.join(self.zk.zorva, "Halcyra-3.0.0")))

    def test_west_from_relative_or_empty_search_paths(self):
        # A relative PATH entry counts from zorvakit's own working folder,
        # not from the workspace root that west runs in.
        write_exe(os.path.join(self.zk.cwd, "relbin", "west"), FAKE_WEST)
        r = self.install("-v 1.0.0", path="relbin:/usr/bin:/bin")
        west = os.path.join(self.zk.cwd, "relbin", "west")
        self.assertIn("Running: %s init -m " % west, r.stderr)
        self.assertEqual(self.runs()[0]["argv0"], west)
        # An empty PATH names no folder at all, not the working folder.
        write_exe(os.path.join(self.zk.cwd, "west"), FAKE_WEST)
        r = self.install("-v 2.0.0", path="")
        self.assertIn(NOT_FOUND, r.stderr)
        self.assertEqual(len(self.runs()), 1)

    def test_option_errors_and_workspace_creation(self):
        r = self.zk.run("--default_cmd", "halcyra_install", env={"PATH": self.path, "WEST_LOG": self.west_log})
        self.assertIn("the following arguments are required: -v/--version", r.stderr)
        self.assertEqual(self.runs(), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
