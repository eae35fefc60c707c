"""The toolchain console at a terminal: an interactive bash, which takes the
terminal for a process group of its own while it runs."""

import os
import signal
import unittest

from zkharness import EXIT_MSG, PROMPT, ZkTestCase


class ConsoleAtTerminal(ZkTestCase):
    def test_prompt_reads_again_after_an_ended_console(self):
        # Ctrl-C sent to zorvakit alone (the console's group does not get it):
        # the console is ended, and zorvakit must get its terminal back.
        self.zk.install_toolchain_folder("26.06.0")
        run = self.pty()
        run.read_until(PROMPT)
        run.type("toolchain_launch -v 26.06.0\n")
        run.read_until("Type exit to quit...")
        run.read_until("(26.06.0) ")
        run.type("stty -echo; echo MODE-$((1+1))\n")
        run.read_until("MODE-2")
        os.kill(run.pid, signal.SIGINT)
        run.read_until("Exit toolchain.")
        run.read_until(PROMPT)
        run.type("help\n")
        run.read_until("help\r\n")  # typed input is echoed again
        run.read_until(PROMPT)
        run.type("exit\n")
        run.read_until(EXIT_MSG)
        self.assertEqual(run.wait(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.zk.cwd, "temp_bashrc")))


if __name__ == "__main__":
    unittest.main()
