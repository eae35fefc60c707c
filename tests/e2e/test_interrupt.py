"""zorvakit at a terminal: where the prompt goes, and Ctrl-C at the prompt,
during the start-up update check and during a batch."""

import os
import subprocess
import time
import unittest

from zkharness import EXIT_MSG, GREETING, HINT, PROMPT, ZkTestCase, archive_name


class TerminalTest(ZkTestCase):
    def test_prompt_goes_to_stderr_when_both_streams_are_terminals(self):
        master, slave = os.openpty()
        try:
            p = subprocess.Popen([self.zk.exe], cwd=self.zk.cwd, env=self.zk.env(),
                                 stdin=slave, stdout=slave, stderr=subprocess.PIPE)
            os.write(master, b"exit\n")
            _, err = p.communicate(timeout=30)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(p.returncode, 0)
        self.assertIn(PROMPT.encode() + EXIT_MSG.encode(), err)

    def test_ctrl_c_at_the_prompt_gives_the_hint(self):
        run = self.pty()
        run.read_until(PROMPT)
        run.ctrl_c()
        out = run.read_until(PROMPT)
        self.assertIn("\r\n" + HINT + "\r\n", out.replace("^C", ""))
        # A line cut short by Ctrl-C is dropped.
        run.type("hel")
        run.ctrl_c()
        run.read_until(HINT)
        run.read_until(PROMPT)
        run.type("exit\n")
        run.read_until(EXIT_MSG)
        self.assertEqual(run.wait(), 0)
        self.assertNotIn("is not a supported command", run.output.decode())

    def test_ctrl_c_during_the_start_up_sync_ends_the_program(self):
        server = self.zk.serve(toolchains=["26.06.0"])
        server.hold.add("zorvakit/linux/info.yml")
        run = self.pty()
        self.assertTrue(server.holding.wait(15))
        run.ctrl_c()
        self.assertEqual(run.wait(), 1)
        server.release()
        self.assertNotIn(GREETING, run.output.decode())

    def hold_archive(self):
        server = self.zk.serve()
        name = "zorvakit/linux/" + archive_name("26.06.0")
        server.files[name] = b"never sent"
        server.hold.add(name)
        return server

    def test_ctrl_c_during_a_command_at_the_prompt_gives_the_hint(self):
        server = self.hold_archive()
        run = self.pty()
        run.read_until(PROMPT)
        run.type("toolchain_install -v 26.06.0\n")
        self.assertTrue(server.holding.wait(15))
        run.ctrl_c()
        run.read_until(HINT)
        run.read_until(PROMPT)
        server.release()
        run.type("exit\n")
        run.read_until(EXIT_MSG)
        self.assertEqual(run.wait(), 0)

    def test_ctrl_c_during_an_extraction_leaves_no_version_folder(self):
        # A helper that unpacks part of the toolchain, then goes on for long
        # and does not end on Ctrl-C itself; downloads go to the real one.
        real = os.path.join(self.zk.root, "nrv_assist.real")
        os.rename(os.path.join(self.zk.root, "nrv_assist"), real)
        marker = os.path.join(self.zk.home, "extracting")
        with open(os.path.join(self.zk.root, "nrv_assist"), "w") as f:
            f.write('#!/bin/bash\n[ "$1" = extract ] || exec %s "$@"\ntrap \'\' INT\n'
                    'mkdir -p "$5/26.06.0/bin" && echo half > "$5/26.06.0/bin/gcc" && touch %s\n'
                    'while :; do sleep 0.1; done\n' % (real, marker))
        os.chmod(os.path.join(self.zk.root, "nrv_assist"), 0o755)
        server = self.zk.serve()
        server.put(archive_name("26.06.0"), b"archive")
        self.zk.install_toolchain_folder("26.05.0")
        run = self.pty()
        run.read_until(PROMPT)
        run.type("toolchain_install -v 26.06.0\n")
        for _ in range(150):
            if os.path.exists(marker):
                break
            time.sleep(0.1)
        self.assertTrue(os.path.exists(marker))
        run.ctrl_c()
        run.read_until(HINT)
        run.read_until(PROMPT)
        self.assertEqual(os.listdir(self.zk.toolchain_dir), ["26.05.0"])
        run.type("exit\n")
        run.read_until(EXIT_MSG)
        self.assertEqual(run.wait(), 0)

    def test_ctrl_c_during_a_batch_ends_the_program(self):
        server = self.hold_archive()
        run = self.pty("--default_cmd", "toolchain_install -v 26.06.0;help")
        self.assertTrue(server.holding.wait(15))
        run.ctrl_c()
        self.assertEqual(run.wait(), 1)
        server.release()
        out = run.output.decode()
        self.assertNotIn(HINT, out)
        self.assertNotIn(EXIT_MSG, out)
        self.assertNotIn("Available commands", out)

    def test_ctrl_c_at_the_question_ends_the_program(self):
        self.zk.serve(toolchains=["26.06.0"])
        run = self.pty()
        run.read_until("Update toolchain? (yes/no): ")
        run.ctrl_c()
        self.assertEqual(run.wait(), 1)
        self.assertNotIn(GREETING, run.output.decode())


if __name__ == "__main__":
    unittest.main()
