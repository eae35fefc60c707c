"""Black-box tests of `nrv_assist download` with real curl and a local server."""

import http.server
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from zkharness import WINDOWS, text_lines

STAGE = os.environ["ZK_STAGE_DIR"]
HELPER = os.path.join(STAGE, "nrv_assist")
BODY = b"toolchain archive bytes\n" * 1000


class Handler(http.server.BaseHTTPRequestHandler):
    release = threading.Event()

    def do_GET(self):
        if self.path == "/file.bin":
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY)
        elif self.path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/file.bin")
            self.end_headers()
        elif self.path == "/stall":
            Handler.release.wait(20)
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


class Server:
    def __enter__(self):
        Handler.release.clear()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        return self

    def __exit__(self, *exc):
        Handler.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


# The stand-in curl of these tests is a shell script, which wine cannot start.
needs_script_curl = unittest.skipIf(WINDOWS, "wine starts no shell script as a program (the stand-in curl)")


def running(pid):
    """Whether `pid` is a process that has not ended (zombies have)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def run_helper(args, cwd=None, env=None, timeout=60):
    return text_lines(subprocess.run([HELPER] + args, cwd=cwd, env=env, capture_output=True, timeout=timeout))


class DownloadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def fake_curl(self, script):
        """A `curl` on PATH running `script` (sh); $CALLS counts its runs."""
        bindir = os.path.join(self.dir, "bin")
        os.makedirs(bindir, exist_ok=True)
        path = os.path.join(bindir, "curl")
        calls = os.path.join(self.dir, "calls")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nn=0\n[ -f '%s' ] && read n < '%s'\nn=$((n+1))\necho $n > '%s'\n"
                    % (calls, calls, calls))
            f.write("printf '%%s\\n' \"$@\" > '%s/argv'\n" % self.dir)
            f.write(script)
        os.chmod(path, 0o755)
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        return env

    def test_success_prints_destination_as_given(self):
        with Server() as srv:
            for path in ("/file.bin", "/moved"):
                with self.subTest(path=path):
                    r = run_helper(["download", "--url", srv.base + path, "--dst", "out.bin"], cwd=self.dir)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, b"out.bin\n")
                    self.assertEqual(r.stderr, b"")
                    with open(os.path.join(self.dir, "out.bin"), "rb") as f:
                        self.assertEqual(f.read(), BODY)

    def test_http_error_uses_every_attempt(self):
        with Server() as srv:
            url = srv.base + "/missing"
            dst = os.path.join(self.dir, "out.bin")
            r = run_helper(["download", "--url", url, "--dst", dst])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        err = r.stderr.decode()
        lines = [l for l in err.splitlines() if l.startswith("[nrv_assist] ")]
        self.assertEqual(lines, [
            "[nrv_assist] Download attempt 1/2 failed: curl exited 22",
            "[nrv_assist] Download attempt 2/2 failed: curl exited 22",
            "[nrv_assist] Download from %s failed after 2 attempt(s)." % url,
        ])
        self.assertEqual(err.count("404"), 2)  # curl's own error text follows each attempt
        self.assertTrue(err.endswith("attempt(s).\n"))
        self.assertFalse(os.path.exists(dst))

    def test_no_attempt_allowed(self):
        env = self.fake_curl("exit 0\n")
        for retry in ("0", "-3"):
            with self.subTest(retry=retry):
                r = run_helper(["download", "--url", "u", "--dst", "d", "--retry", retry], cwd=self.dir, env=env)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode(),
                                 "[nrv_assist] Download from u failed after %s attempt(s).\n" % retry)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "calls")))

    def test_stalling_server_times_out_each_attempt(self):
        with Server() as srv:
            url = srv.base + "/stall"
            start = time.monotonic()
            r = run_helper(["download", "--url", url, "--dst", os.path.join(self.dir, "f"), "--timeout", "1"])
            elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         "[nrv_assist] Download attempt 1/2 timed out after 1s.\n"
                         "[nrv_assist] Download attempt 2/2 timed out after 1s.\n"
                         "[nrv_assist] Download from %s failed after 2 attempt(s).\n" % url)
        self.assertLess(elapsed, 15)

    @needs_script_curl
    def test_timeout_is_not_held_up_by_a_child_of_curl(self):
        # Something curl started keeps its output pipes open after curl itself
        # has been ended: the attempt must still end at its limit.
        env = self.fake_curl("sleep 30 &\necho $! > '%s/child'\nwait\n" % self.dir)
        start = time.monotonic()
        try:
            r = run_helper(["download", "--url", "u", "--dst", "d", "--timeout", "1", "--retry", "1"],
                           cwd=self.dir, env=env, timeout=25)
        finally:
            with open(os.path.join(self.dir, "child")) as f:
                try:
                    os.kill(int(f.read()), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         "[nrv_assist] Download attempt 1/1 timed out after 1s.\n"
                         "[nrv_assist] Download from u failed after 1 attempt(s).\n")

    @unittest.skipIf(WINDOWS, "Windows looks for curl.exe: a folder or a file named curl is no candidate there")
    def test_curl_that_cannot_run_is_an_os_error(self):
        # Only a missing program file is "not found"; a folder or a file
        # without execute permission named curl is an operating-system error.
        for kind in ("folder", "not executable"):
            with self.subTest(kind=kind):
                bindir = os.path.join(self.dir, kind)
                os.makedirs(bindir)
                if kind == "folder":
                    os.mkdir(os.path.join(bindir, "curl"))
                else:
                    with open(os.path.join(bindir, "curl"), "w") as f:
                        f.write("#!/bin/sh\nexit 0\n")
                    os.chmod(os.path.join(bindir, "curl"), 0o644)
                r = run_helper(["download", "--url", "u", "--dst", "d", "--retry", "3"], cwd=self.dir,
                               env=dict(os.environ, PATH=bindir))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode(),
                                 "[nrv_assist] OS error during download: [Errno 13] Permission denied: 'curl'\n")

    def test_zero_or_negative_timeout_times_out_at_once(self):
        # Even a curl that ends at once is past a limit of zero.
        env = self.fake_curl("exit 0\n")
        for timeout in ("0", "-1"):
            with self.subTest(timeout=timeout):
                r = run_helper(["download", "--url", "u", "--dst", "d", "--timeout", timeout, "--retry", "1"],
                               cwd=self.dir, env=env, timeout=20)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.decode(),
                                 "[nrv_assist] Download attempt 1/1 timed out after %ss.\n"
                                 "[nrv_assist] Download from u failed after 1 attempt(s).\n" % timeout)

    def test_curl_not_found(self):
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        r = run_helper(["download", "--url", "u", "--dst", "d", "--retry", "3"], cwd=self.dir,
                       env=dict(os.environ, PATH=empty))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"[nrv_assist] curl not found. Please install curl and ensure it is in PATH.\n")

    @needs_script_curl
    def test_failures_then_success(self):
        env = self.fake_curl(
            "case $n in\n"
            "  1) exit 7 ;;\n"  # no error text at all
            "  2) printf '  bo\\377om\\n\\n' >&2; exit 56 ;;\n"
            "esac\n"
            "printf 'body' > \"$4\"\n")
        os.makedirs(os.path.join(self.dir, "sub dir"))
        r = run_helper(["download", "--retry=3", "--dst", "sub dir/f", "--url", "http://h/x?a=1&b=2"],
                       cwd=self.dir, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"sub dir/f\n")
        self.assertEqual(r.stderr.decode(),
                         "[nrv_assist] Download attempt 1/3 failed: curl exited 7\n"
                         "[nrv_assist] Download attempt 2/3 failed: curl exited 56\n"
                         "bo\ufffdom\n")
        with open(os.path.join(self.dir, "argv")) as f:
            self.assertEqual(f.read().splitlines(), ["-L", "-f", "-o", "sub dir/f", "http://h/x?a=1&b=2"])

    def test_missing_destination_folder_is_not_created(self):
        with Server() as srv:
            dst = os.path.join(self.dir, "missing", "f.bin")
            r = run_helper(["download", "--url", srv.base + "/file.bin", "--dst", dst, "--retry", "1"])
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr.decode(), r"^\[nrv_assist\] Download attempt 1/1 failed: curl exited [1-9]")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "missing")))

    @needs_script_curl
    def test_interrupt_ends_curl_too(self):
        env = self.fake_curl("echo $$ > '%s/pid'\nexec sleep 30\n" % self.dir)
        pid_file = os.path.join(self.dir, "pid")
        proc = subprocess.Popen([HELPER, "download", "--url", "u", "--dst", "d"], cwd=self.dir, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not (os.path.exists(pid_file) and os.path.getsize(pid_file)) and time.monotonic() < deadline:
                time.sleep(0.02)
            with open(pid_file) as f:
                curl_pid = int(f.read())
            os.kill(proc.pid, signal.SIGINT)
            proc.communicate(timeout=10)
        finally:
            proc.kill()
        self.assertEqual(proc.returncode, -signal.SIGINT)
        # Ended means gone or a zombie waiting for its new parent to reap it.
        deadline = time.monotonic() + 10
        while running(curl_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(running(curl_pid))

    def test_command_line(self):
        cases = [
            (["download", "-h"], 0, "stdout", "usage: nrv_assist download [-h] --url URL --dst FILE"),
            (["--help"], 0, "stdout", "Norvale helper utility for file download and extraction."),
            ([], 2, "stderr", "nrv_assist: error: the following arguments are required: action\n"),
            (["download", "--url", "u"], 2, "stderr", "error: the following arguments are required: --dst\n"),
            (["download", "--url", "u", "--dst", "d", "--retry", "two"], 2, "stderr",
             "nrv_assist download: error: argument --retry: invalid int value: 'two'\n"),
            (["extract", "--src", "a", "--dst", "b", "--x"], 2, "stderr", "error: unrecognized arguments: --x\n"),
        ]
        env = dict(os.environ, COLUMNS="80")
        for args, status, stream, text in cases:
            with self.subTest(args=args):
                r = run_helper(args, cwd=self.dir, env=env)
                self.assertEqual(r.returncode, status)
                shown, other = (r.stdout, r.stderr) if stream == "stdout" else (r.stderr, r.stdout)
                self.assertIn(text, shown.decode())
                self.assertEqual(other, b"")
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
