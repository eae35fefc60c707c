"""The command loop: greeting, prompt, dispatch, help, exit, batch mode and
the command parsers' texts."""

import unittest

from zkharness import EXIT_MSG, GREETING, PROMPT, ZkTestCase, unsupported

LISTING = [
    "  toolchain_install         Install a specific version of the toolchain.",
    "  toolchain_uninstall       Uninstall the currently installed toolchain.",
    "  toolchain_launch          Launch the installed toolchain",
    "  toolchain_list            List all available and installed versions of the toolchain.",
    "  show_version              Show version of the tool.",
    "  install_qvx               Install QVX driver.",
    "  uninstall_qvx             Uninstall QVX driver.",
    "  halcyra_list              List all available Halcyra SDK versions from GitHub.",
    "  halcyra_install           Install a specific Halcyra SDK version (use 'internal' for the internal SDK).",
    "  exit                      Exit Norvale Halcyra Utility CLI.",
]

LAUNCH_USAGE = "usage: toolchain_launch [-h] -v VERSION [-f CMD_FILE] [-n]\n"
LAUNCH_HELP = LAUNCH_USAGE + """
Launch the installed toolchain

options:
  -h, --help            show this help message and exit
  -v VERSION, --version VERSION
                        Version of the toolchain to launch
  -f CMD_FILE, --cmd_file CMD_FILE
                        List of commands to execute at launch
  -n, --no_popup        No pop-up window
"""


class PromptTest(ZkTestCase):
    def test_greeting_prompt_and_exit_once(self):
        for line in ("exit", "  exit  ", "exit now", "quit", "\texit"):
            with self.subTest(line=line):
                r = self.zk.run(input=line + "\nhelp\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                # Through a pipe the prompt goes to standard output.
                self.assertEqual(r.stdout, PROMPT)
                self.assertEqual(r.stderr.count(EXIT_MSG), 1)
                self.assertLines(r.stderr, GREETING, "", EXIT_MSG)
                self.assertNotIn("Available commands", r.stderr)

    def test_help_listing(self):
        for line in ("help", "?", "  ?  "):
            with self.subTest(line=line):
                r = self.zk.run(input=line + "\nexit\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("║ Available commands ║", r.stderr)
                lines = r.stderr.splitlines()
                start = lines.index(LISTING[0])
                self.assertEqual(lines[start:start + 11], LISTING + [""])
                self.assertNotIn("  help ", r.stderr)
                self.assertNotIn("  quit ", r.stderr)

    def test_unsupported_lines(self):
        lines = ["EXIT", "Help", "!dir", "-v 1", "nosuch arg", "!", "toolchain-list", "#x"]
        r = self.zk.run(input="\n".join(lines) + "\n\n   \nexit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, *[unsupported(line) for line in lines], EXIT_MSG)
        # Empty and blank lines do nothing.
        self.assertEqual(r.stderr.count("is not a supported command"), len(lines))
        self.assertEqual(r.stdout, PROMPT * (len(lines) + 3))

    def test_help_for_one_command_only_with_console_logging(self):
        entries = [
            ("help toolchain_launch", "Launch the installed toolchain."),
            ("? toolchain_launch", "Launch the installed toolchain."),
            ("help quit", "Exit Norvale Halcyra Utility CLI."),
            ("help help", "Show help for commands."),
            ("help halcyra_list", "List all available Halcyra SDK versions from GitHub and installed versions."),
            ("help toolchain", "No such command: toolchain"),
            ("help toolchain_install -v", "No such command: toolchain_install -v"),
        ]
        script = "".join(line + "\n" for line, _ in entries) + "exit\n"
        quiet = self.zk.run(input=script)
        shown = self.zk.run("-s", input=script)
        for line, text in entries:
            with self.subTest(line=line):
                self.assertNotIn(text, quiet.stderr)
                self.assertIn(text, shown.stderr.splitlines())
        self.assertIn(" - No such command: toolchain", self.zk.log_text())

    def test_semicolon_has_no_meaning_at_the_prompt(self):
        r = self.zk.run(input="toolchain_list ; show_version\ntoolchain_list;x\nexit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr,
                         "usage: toolchain_list [-h]",
                         "toolchain_list: error: unrecognized arguments: ; show_version",
                         "usage: toolchain_list [-h]",
                         "toolchain_list: error: unrecognized arguments: ;x")

    def test_unicode_blanks_are_whitespace(self):
        # No-break, ideographic and em spaces around a line and between its
        # words strip and split like blanks.
        r = self.zk.run("-s", input="\u3000help\u00a0toolchain_launch\u2003\n"
                                    "toolchain_launch\u3000-v\u00a026.06.0\n"
                                    "show_version\u2028-h\u00a0\n\u00a0\nexit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLines(r.stderr, "Launch the installed toolchain.",
                         "The corresponding toolchain is not yet installed.", EXIT_MSG)
        self.assertIn("usage: show_version [-h]\n\nShow version of the tool.\n", r.stdout)
        self.assertNotIn("error:", r.stderr)
        self.assertNotIn("not a supported command", r.stderr)

    def test_end_of_input_at_the_prompt(self):
        for text in ("", "help\n"):
            with self.subTest(input=text):
                r = self.zk.run(input=text)
                self.assertEqual(r.returncode, 1)
                self.assertNotIn(EXIT_MSG, r.stderr)
                self.assertRegex(r.stderr.splitlines()[-1], r"^zorvakit: ")

    def test_last_line_without_line_end(self):
        r = self.zk.run(input="help quit\nexit")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(EXIT_MSG, r.stderr)


class CommandParserTest(ZkTestCase):
    def test_help_and_errors(self):
        r = self.zk.run(input="toolchain_launch -h\ntoolchain_launch\ntoolchain_launch -v\n"
                              "toolchain_launch --ver 1 -f my list\ntoolchain_launch -v=26.06.0 --no=1\n"
                              "toolchain_install -v\nshow_version extra\nhalcyra_install\nexit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, PROMPT + LAUNCH_HELP + PROMPT * 8)
        errors = [
            LAUNCH_USAGE + "toolchain_launch: error: the following arguments are required: -v/--version\n",
            LAUNCH_USAGE + "toolchain_launch: error: argument -v/--version: expected one argument\n",
            LAUNCH_USAGE + "toolchain_launch: error: unrecognized arguments: list\n",
            LAUNCH_USAGE + "toolchain_launch: error: argument -n/--no_popup: ignored explicit argument '1'\n",
            "usage: toolchain_install [-h] -v VERSION\n"
            "toolchain_install: error: argument -v/--version: expected one argument\n",
            "usage: show_version [-h]\nshow_version: error: unrecognized arguments: extra\n",
            "usage: halcyra_install [-h] -v VERSION [-u USER]\n"
            "halcyra_install: error: the following arguments are required: -v/--version\n",
        ]
        self.assertInOrder(r.stderr, *errors)
        self.assertNotIn("toolchain_launch", self.zk.log_text())

    def test_command_descriptions_in_help(self):
        r = self.zk.run(input="halcyra_install -h\nshow_version -h\nhalcyra_list --help\nexit\n")
        self.assertIn("\nInstall a specific Halcyra SDK version (use 'internal' for the internal SDK).\n",
                      r.stdout)
        self.assertIn("usage: show_version [-h]\n\nShow version of the tool.\n", r.stdout)
        self.assertIn("usage: halcyra_list [-h]\n\nList all available Halcyra SDK versions from GitHub.\n",
                      r.stdout)
        self.assertIn("  -u USER, --user USER  SSH username for the internal SDK", r.stdout)


class BatchTest(ZkTestCase):
    def run_batch(self, cmds, *args):
        r = self.zk.run("-s", *args, "--default_cmd", cmds, input="help quit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr.count(EXIT_MSG), 1)
        self.assertIn(GREETING, r.stderr)
        return r.stderr

    def test_pieces_run_in_order_until_exit(self):
        err = self.run_batch("help help ; exit ; help quit")
        self.assertLines(err, "Executing default command: help help ; exit ; help quit",
                         "Show help for commands.", EXIT_MSG)
        self.assertNotIn("Exit Norvale Halcyra Utility CLI.", err.split(EXIT_MSG)[1])
        self.assertNotIn("Exit Norvale Halcyra Utility CLI.", err.split(EXIT_MSG)[0])

    def test_exit_message_after_the_last_piece(self):
        err = self.run_batch("help help ; ; nosuch;help quit")
        self.assertLines(err, "Show help for commands.", unsupported("nosuch"),
                         "Exit Norvale Halcyra Utility CLI.", EXIT_MSG)

    def test_failing_commands_still_end_with_status_0(self):
        err = self.run_batch("toolchain_install;show_version x")
        self.assertLines(err, "toolchain_install: error: the following arguments are required: -v/--version",
                         "show_version: error: unrecognized arguments: x", EXIT_MSG)

    def test_quit_ends_the_batch(self):
        err = self.run_batch("quit;help help")
        self.assertNotIn("Show help for commands.", err)

    def test_empty_batch_is_interactive(self):
        r = self.zk.run("--default_cmd", "", input="exit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, PROMPT)


if __name__ == "__main__":
    unittest.main()
