"""zorvakit at a terminal: where the prompt goes, and Ctrl-C at the prompt,
during the start-up update check and during a batch."""

import os
import subprocess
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
