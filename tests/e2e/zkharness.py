"""Shared pieces of the black-box tests of zorvakit.

Install: a private copy of the staged programs with its own conf/, a
temporary HOME and a temporary working folder (where logs/ goes), started
with run() or under a pseudo-terminal with PtyRun.
UpdateServer: a local HTTP server on 127.0.0.1 serving info.yml and
toolchain archives, with a log of the requested paths.
"""

import http.server
import io
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

STAGE = os.environ.get("ZK_STAGE_DIR", "")
SOURCE = os.environ.get("ZK_SOURCE_DIR", "")
BINARY = os.environ.get("ZK_BINARY_DIR", "")


def sanitized_build():
    """Whether the programs under test were built with the sanitizers
    (ZK_SANITIZE), which reserve more address space than any limit a test
    could set on a child."""
    try:
        with open(os.path.join(BINARY, "CMakeCache.txt"), encoding="utf-8") as f:
            return any(line.strip() == "ZK_SANITIZE:BOOL=ON" for line in f)
    except OSError:
        return False

PROMPT = "(zorvakit) manager> "
GREETING = "Welcome to Norvale Halcyra Utility CLI. Type 'help' or '?' to list commands."
EXIT_MSG = "Exiting Norvale Halcyra Utility CLI."
HINT = "Type 'exit' to quit..."
URL_PATH = "zorvakit/linux/"


# The build under test is for Windows (run under wine): its text output ends lines with CRLF.
WINDOWS = os.environ.get("ZK_TARGET_OS") == "Windows"


def text_lines(r):
    """The finished process `r` with the CRLF line ends of a Windows build's output read as LF."""
    if WINDOWS:
        r.stdout = r.stdout.replace(b"\r\n", b"\n")
        r.stderr = r.stderr.replace(b"\r\n", b"\n")
    return r


def unsupported(line):
    return ("Error: '%s' is not a supported command. Type 'help' to see the list of "
            "supported commands." % line)


def free_port():
    """A port on 127.0.0.1 that nothing listens on (bound, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def info_yml(toolchains=(), tool=None):
    """An info.yml offering `toolchains` and naming `tool` ({os: version})."""
    tool = {"Linux": "1.0.0.0.0"} if tool is None else tool
    out = ["toolchain_ver:" + ("" if toolchains else " []")]
    out += ['  - "%s": {}' % v for v in toolchains]
    out.append("tool_ver:" + ("" if tool else " []"))
    out += ['  - %s: "%s"' % (k, v) for k, v in tool.items()]
    return ("\n".join(out) + "\n").encode()


def toolchain_archive(version, files=None):
    """A .tar.gz holding the folder `version` at its top level."""
    files = files or {"README.txt": "toolchain %s\n" % version}
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        for name, text in files.items():
            data = text.encode()
            info = tarfile.TarInfo("%s/%s" % (version, name))
            info.size = len(data)
            info.mtime = int(time.time())
            tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def archive_name(version):
    return "zorva_toolchain_%s.tar.gz" % version


class UpdateServer:
    """Serves `files` ({url path: bytes}) on 127.0.0.1. A path in `hold` is
    answered only after release() (or 20 s): a request that hangs. A path in
    `cut` gets the first half of its data, then the connection closes."""

    def __init__(self):
        self.files = {}
        self.requests = []
        self.hold = set()
        self.cut = set()
        self._released = threading.Event()
        self.holding = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.lstrip("/")
                server.requests.append(path)
                if path in server.hold:
                    server.holding.set()
                    server._released.wait(20)
                data = server.files.get(path)
                try:
                    if data is None:
                        self.send_error(404)
                        return
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    if path in server.cut:
                        self.wfile.write(data[:len(data) // 2])
                        self.wfile.flush()
                        self.close_connection = True
                        return
                    self.wfile.write(data)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return "http://127.0.0.1:%d/" % self.port

    def put(self, name, data):
        self.files[URL_PATH + name] = data

    def release(self):
        self._released.set()

    def close(self):
        self.release()
        self.httpd.shutdown()
        self.httpd.server_close()


def server_setting_xml(base_url, url_path=URL_PATH, name_format="zorva_toolchain_{version}.tar.gz",
                       os_name="Linux"):
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ServerSetting>\n"
            "  <BaseUrl>%s</BaseUrl>\n  <Toolchain>\n    <OS name=\"%s\">\n"
            "      <UrlPath>%s</UrlPath>\n      <InstallPath>x</InstallPath>\n"
            "      <ZipNameFormat>%s</ZipNameFormat>\n    </OS>\n  </Toolchain>\n"
            "</ServerSetting>\n" % (base_url, os_name, url_path, name_format))


class Install:
    """A private installation: programs copied from the staged install folder,
    conf/ copied too (then changed per test), a temporary HOME and working
    folder. By default the update server is a closed local port."""

    def __init__(self):
        if not STAGE or not os.path.isfile(os.path.join(STAGE, "zorvakit")):
            raise unittest.SkipTest("ZK_STAGE_DIR does not hold an installed zorvakit")
        self.tmp = tempfile.TemporaryDirectory(prefix="zk-e2e-")
        top = self.tmp.name
        self.root = os.path.join(top, "program")
        self.home = os.path.join(top, "home")
        self.cwd = os.path.join(top, "work")
        for d in (self.root, self.home, self.cwd):
            os.makedirs(d)
        for name in os.listdir(STAGE):
            src = os.path.join(STAGE, name)
            dst = os.path.join(self.root, name)
            if os.path.isdir(src):
                shutil.copytree(src, dst, symlinks=True)
            else:
                shutil.copy2(src, dst)
        self.exe = os.path.join(self.root, "zorvakit")
        self.server = None
        self.point_at("http://127.0.0.1:%d/" % free_port())

    # ---- configuration ----

    @property
    def conf(self):
        return os.path.join(self.root, "conf")

    def write_conf(self, name, text):
        with open(os.path.join(self.conf, name), "w", encoding="utf-8") as f:
            f.write(text)

    def remove_conf(self, name):
        os.remove(os.path.join(self.conf, name))

    def point_at(self, base_url, **kw):
        self.write_conf("server_setting.xml", server_setting_xml(base_url, **kw))

    def serve(self, toolchains=(), tool=None):
        """Starts the local update server with an info.yml and points the
        installation at it. Returns the server."""
        if self.server is None:
            self.server = UpdateServer()
        self.server.put("info.yml", info_yml(toolchains, tool))
        self.point_at(self.server.base_url)
        return self.server

    @property
    def zorva(self):
        return os.path.join(self.home, "zorva")

    @property
    def toolchain_dir(self):
        return os.path.join(self.zorva, "toolchain")

    @property
    def download_dir(self):
        return os.path.join(self.zorva, "download")

    def install_toolchain_folder(self, version):
        os.makedirs(os.path.join(self.toolchain_dir, version), exist_ok=True)

    def log_files(self):
        logs = os.path.join(self.cwd, "logs")
        if not os.path.isdir(logs):
            return []
        return sorted(os.path.join(logs, n) for n in os.listdir(logs))

    def log_text(self):
        return "".join(open(p, encoding="utf-8").read() for p in self.log_files())

    # ---- running ----

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZK_")}
        env.pop("COLUMNS", None)
        env["HOME"] = self.home
        env["LC_ALL"] = "C.UTF-8"
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            env.pop(k, None)
        env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
        env.update(extra or {})
        return env

    def run(self, *args, input="", timeout=60, env=None):
        """Runs zorvakit with standard input from `input` (text; None: no
        input at all, i.e. end of input at once). Returns CompletedProcess."""
        return subprocess.run([self.exe, *args], cwd=self.cwd, env=self.env(env),
                              input=input if input is not None else "",
                              capture_output=True, text=True, timeout=timeout)

    def close(self):
        if self.server:
            self.server.close()
        self.tmp.cleanup()


class PtyRun:
    """zorvakit under a pseudo-terminal (its standard streams and controlling
    terminal), so that a typed Ctrl-C reaches it as SIGINT."""

    def __init__(self, install, *args, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(install.cwd)
                os.execve(install.exe, [install.exe, *args], install.env(env))
            finally:
                os._exit(127)
        self.output = b""
        self.pos = 0  # end of the last match
        self.status = None

    def read_until(self, text, timeout=15):
        """Reads until `text` appears after the previous match; returns the
        output from there to the end of this match. Fails on time-out or end."""
        want = text.encode()
        start = self.pos
        deadline = time.monotonic() + timeout
        while want not in self.output[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in output: %r" % (text, self.output[start:].decode(errors="replace")))
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("ended before %r: %r" % (text, self.output[start:].decode(errors="replace")))
            self.output += chunk
        self.pos = self.output.index(want, start) + len(want)
        return self.output[start:self.pos].decode(errors="replace")

    def type(self, text):
        os.write(self.fd, text.encode())

    def ctrl_c(self):
        os.write(self.fd, b"\x03")

    def wait(self, timeout=15):
        """Drains the output until the program ends; returns its exit status."""
        deadline = time.monotonic() + timeout
        while True:
            r, _, _ = select.select([self.fd], [], [], 0.2)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.output += chunk
                if chunk:
                    continue
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise AssertionError("did not end: %r" % self.output.decode(errors="replace"))

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


class ZkTestCase(unittest.TestCase):
    """Gives each test a fresh Install as self.zk."""

    def setUp(self):
        self.zk = Install()
        self.addCleanup(self.zk.close)

    def pty(self, *args, env=None):
        run = PtyRun(self.zk, *args, env=env)
        self.addCleanup(run.close)
        return run

    def assertLines(self, text, *lines):
        """Each of `lines` is a whole line of `text`, in this order."""
        got = text.splitlines()
        pos = 0
        for line in lines:
            try:
                pos = got.index(line, pos) + 1
            except ValueError:
                self.fail("line %r not found (in order) in:\n%s" % (line, text))

    def assertInOrder(self, text, *parts):
        """Each of `parts` occurs in `text` after the one before it."""
        pos = 0
        for part in parts:
            found = text.find(part, pos)
            if found < 0:
                self.fail("%r not found (in order) in:\n%s" % (part, text))
            pos = found + len(part)
