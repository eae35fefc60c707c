"""halcyra_list over real TLS: a local HTTPS server for the API host, reached
through a CONNECT proxy named in HTTPS_PROXY, trusted through the test CA
installed as the program folder's cacert.pem."""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import types
import unittest

import tlsfixture
import zkharness

STAGE = os.environ.get("ZK_STAGE_DIR", "")
API_HOST = "api.github.com"


def install_copy(root):
    prog = os.path.join(root, "prog")
    shutil.copytree(STAGE, prog, symlinks=True)
    # No update server for these runs: the start-up sync has nothing to ask.
    os.remove(os.path.join(prog, "conf", "server_setting.xml"))
    return prog


class HalcyraList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zk_tls_")
        cls.ca_dir = os.path.join(cls.tmp, "ca")
        cls.other_ca_dir = os.path.join(cls.tmp, "other_ca")
        os.makedirs(cls.ca_dir)
        os.makedirs(cls.other_ca_dir)
        tlsfixture.make_ca(cls.ca_dir)
        tlsfixture.make_ca(cls.other_ca_dir, "Unknown CA")
        cls.good = tlsfixture.make_server_cert(cls.tmp, API_HOST, cls.ca_dir, "good")
        cls.wrong_host = tlsfixture.make_server_cert(cls.tmp, "other.example.org", cls.ca_dir, "wronghost")
        cls.unknown_ca = tlsfixture.make_server_cert(cls.tmp, API_HOST, cls.other_ca_dir, "unknownca")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zk_run_", dir=self.tmp)
        self.prog = install_copy(self.root)
        shutil.copy(os.path.join(self.ca_dir, "ca.pem"), os.path.join(self.prog, "cacert.pem"))
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.workspace = os.path.join(self.home, "zorva")

    def serve(self, respond, cert=None):
        cert = cert or self.good
        server = tlsfixture.TlsServer(cert[0], cert[1], respond)
        proxy = tlsfixture.ConnectProxy(server.port)
        self.addCleanup(server.close)
        self.addCleanup(proxy.close)
        return server, proxy

    def run_env(self, proxy):
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(HOME=self.home, HTTPS_PROXY="http://127.0.0.1:%d" % proxy.port, COLUMNS="200")
        return env

    def run_list(self, proxy, args="halcyra_list", timeout=60):
        return subprocess.run([os.path.join(self.prog, "zorvakit"), "--default_cmd", args],
                              cwd=self.root, env=self.run_env(proxy), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    @staticmethod
    def json_answer(body, status=200):
        def respond(h):
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            h.send_response(status)
            h.send_header("Content-Type", "application/json")
            h.send_header("Content-Length", str(len(data)))
            h.end_headers()
            h.wfile.write(data)
        return respond

    def listing(self, result):
        """The lines from the [GitHub] head on, as a list."""
        err = result.stderr.decode("utf-8", "replace")
        lines = err.splitlines()
        start = lines.index("[GitHub]")
        end = next(i for i, l in enumerate(lines) if l.startswith("Exiting Norvale"))
        return lines[:start], lines[start:end]

    def test_tags_listed_with_installed_marks(self):
        os.makedirs(os.path.join(self.workspace, "Halcyra-26.06.0"))
        os.makedirs(os.path.join(self.workspace, "Halcyra-10.0.0"))
        os.makedirs(os.path.join(self.workspace, "zephyrproject"))
        os.makedirs(os.path.join(self.workspace, "halcyra-1.0.0"))  # other letter case: not SDK
        with open(os.path.join(self.workspace, "Halcyra-9.0.0"), "w"):
            pass  # a file, not a folder
        tags = [{"name": "26.06.0", "commit": {}}, {"name": "26.05.0"}]
        server, proxy = self.serve(self.json_answer(tags))
        r = self.run_list(proxy)
        self.assertEqual(r.returncode, 0, r.stderr)
        before, listing = self.listing(r)
        self.assertIn("Halcyra SDK Version List", "\n".join(before))
        self.assertEqual(listing, [
            "[GitHub]",
            "  26.06.0 [Installed: Halcyra-26.06.0]",
            "  26.05.0",
            "[Local Only]",
            "  10.0.0 [Installed: Halcyra-10.0.0]",
            "  internal [Installed: zephyrproject]",
        ])
        path, headers = server.requests[0]
        self.assertEqual(path, "/repos/Norvale/halcyra/tags")
        self.assertEqual(headers.get("Accept"), "application/vnd.github+json")
        self.assertEqual(headers.get("User-Agent"), "zorvakit")
        self.assertNotIn("Authorization", headers)
        self.assertEqual(proxy.targets[0].split()[1], API_HOST + ":443")

    def test_redirect_is_followed(self):
        tags = self.json_answer([{"name": "2.0.0"}])

        def respond(h):
            if h.path == "/repos/Norvale/halcyra/tags":
                h.send_response(301)
                h.send_header("Location", "https://%s/repositories/7/tags" % API_HOST)
                h.send_header("Content-Length", "0")
                h.end_headers()
            else:
                tags(h)
        server, proxy = self.serve(respond)
        r = self.run_list(proxy)
        self.assertEqual(self.listing(r)[1], ["[GitHub]", "  2.0.0"])
        self.assertEqual([p for p, _ in server.requests], ["/repos/Norvale/halcyra/tags", "/repositories/7/tags"])
        self.assertEqual(server.requests[1][1].get("Accept"), "application/vnd.github+json")

    def test_redirects_that_lead_nowhere_are_fetch_failures(self):
        def redirect_to(location):
            def respond(h):
                h.send_response(302)
                h.send_header("Location", location)
                h.send_header("Content-Length", "0")
                h.end_headers()
            return respond
        cases = [("endless", "https://%s/repos/Norvale/halcyra/tags" % API_HOST),
                 ("plain http", "http://%s/tags" % API_HOST)]
        for label, location in cases:
            with self.subTest(label):
                _, proxy = self.serve(redirect_to(location))
                before, listing = self.listing(self.run_list(proxy))
                failure = [l for l in before if l.startswith("Failed to")]
                self.assertEqual(len(failure), 1, before)
                self.assertTrue(failure[0].startswith("Failed to fetch SDK list: "), failure)
                self.assertEqual(listing, ["[GitHub]", "  (no versions found on GitHub)"])

    def test_tag_names_that_are_not_text_are_listed_as_values(self):
        os.makedirs(os.path.join(self.workspace, "Halcyra-5"))
        tags = [{"name": 5}, {"name": None}, {"name": False}, {"name": 1.5},
                {"name": ["a", 1, None]}, {"name": {"k": "v", "a": True}}]
        _, proxy = self.serve(self.json_answer(tags))
        r = self.run_list(proxy)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.listing(r)[1], [
            "[GitHub]", "  5", "  None", "  False", "  1.5", "  ['a', 1, None]", "  {'k': 'v', 'a': True}",
            "[Local Only]", "  5 [Installed: Halcyra-5]"])

    def test_empty_answers(self):
        for body in ([], {}, None, False, 0, ""):
            with self.subTest(body=body):
                _, proxy = self.serve(self.json_answer(body))
                r = self.run_list(proxy)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.listing(r)[1], ["[GitHub]", "  (no versions found on GitHub)"])

    def test_fetch_failures(self):
        os.makedirs(os.path.join(self.workspace, "Halcyra-1.0.0"))
        cases = [
            ("404", self.json_answer({"message": "Not Found"}, 404), None, "HTTP Error 404"),
            ("rate limit", self.json_answer({"message": "rate limit"}, 403), None, "HTTP Error 403"),
            ("host name", self.json_answer([]), self.wrong_host, ""),
            ("unknown CA", self.json_answer([]), self.unknown_ca, ""),
        ]
        for label, respond, cert, detail in cases:
            with self.subTest(label):
                _, proxy = self.serve(respond, cert)
                r = self.run_list(proxy)
                self.assertEqual(r.returncode, 0, r.stderr)
                before, listing = self.listing(r)
                failure = [l for l in before if l.startswith("Failed to")]
                self.assertEqual(len(failure), 1, before)
                self.assertTrue(failure[0].startswith("Failed to fetch SDK list: "), failure)
                self.assertIn(detail, failure[0])
                self.assertEqual(listing, ["[GitHub]", "  (no versions found on GitHub)",
                                           "[Local Only]", "  1.0.0 [Installed: Halcyra-1.0.0]"])

    def test_error_status_with_a_stalled_body_is_a_fetch_failure(self):
        def respond(h):
            h.send_response(503)
            h.send_header("Content-Length", "1000")
            h.end_headers()
            h.wfile.write(b'{"message": ')
            h.wfile.flush()
            time.sleep(25)
        _, proxy = self.serve(respond)
        before, _ = self.listing(self.run_list(proxy))
        self.assertIn("Failed to fetch SDK list: HTTP Error 503: Service Unavailable", before)

    def test_ctrl_c_during_the_query_gives_the_hint(self):
        held = threading.Event()

        def stall(h):
            held.set()
            time.sleep(25)
        _, proxy = self.serve(stall)
        shim = types.SimpleNamespace(cwd=self.root, exe=os.path.join(self.prog, "zorvakit"),
                                     env=lambda extra=None: self.run_env(proxy))
        run = zkharness.PtyRun(shim)
        self.addCleanup(run.close)
        run.read_until(zkharness.PROMPT)
        run.type("halcyra_list\n")
        self.assertTrue(held.wait(15))
        run.ctrl_c()
        run.read_until(zkharness.HINT)
        run.read_until(zkharness.PROMPT)
        run.type("exit\n")
        self.assertEqual(run.wait(), 0)
        self.assertNotIn("[GitHub]", run.output.decode(errors="replace"))

    def test_parse_failures(self):
        cases = [
            ("bad utf-8", self.json_answer(b'[{"name": "\xff"}]')),
            ("not json", self.json_answer(b"<html>")),
        ]
        for label, respond in cases:
            with self.subTest(label):
                _, proxy = self.serve(respond)
                r = self.run_list(proxy)
                self.assertEqual(r.returncode, 0, r.stderr)
                before, listing = self.listing(r)
                self.assertTrue(any(l.startswith("Failed to parse SDK list: ") for l in before), before)
                self.assertEqual(listing, ["[GitHub]", "  (no versions found on GitHub)"])

    def test_carried_bundle_that_is_not_pem(self):
        with open(os.path.join(self.prog, "cacert.pem"), "w") as f:
            f.write("not a certificate\n")
        _, proxy = self.serve(self.json_answer([{"name": "1.0"}]))
        r = self.run_list(proxy)
        before, _ = self.listing(r)
        self.assertTrue(any(l.startswith("Failed to parse SDK list: ") for l in before), before)

    def test_stall_after_request_is_a_parse_failure(self):
        # The server never answers within the run's own limit: only the
        # wait-for-data limit can end the request in time.
        def stall(h):
            time.sleep(90)
        _, proxy = self.serve(stall)
        r = self.run_list(proxy, timeout=60)
        before, listing = self.listing(r)
        self.assertTrue(any(l.startswith("Failed to parse SDK list: ") for l in before), before)

    def test_answer_that_is_not_a_tag_array_ends_the_program(self):
        for body in ([{"name": "1.0"}, "x"], {"a": 1}, [{"tag": "1.0"}]):
            with self.subTest(body=body):
                _, proxy = self.serve(self.json_answer(body))
                r = self.run_list(proxy)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertNotIn(b"Exiting Norvale", r.stderr)

    def test_http_client_that_cannot_be_loaded_is_a_fetch_failure(self):
        # The client library is opened only for the request: a broken one
        # ends neither the start nor the listing.
        os.makedirs(os.path.join(self.workspace, "Halcyra-1.0.0"))
        libs = os.path.join(self.root, "libs")
        os.makedirs(libs)
        with open(os.path.join(libs, "libcurl.so.4"), "w") as f:
            f.write("not a library\n")
        _, proxy = self.serve(self.json_answer([{"name": "1.0.0"}]))
        env = self.run_env(proxy)
        env["LD_LIBRARY_PATH"] = libs
        r = subprocess.run([os.path.join(self.prog, "zorvakit"), "--default_cmd", "halcyra_list"],
                           cwd=self.root, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        before, listing = self.listing(r)
        failure = [l for l in before if l.startswith("Failed to")]
        self.assertEqual(len(failure), 1, before)
        self.assertTrue(failure[0].startswith("Failed to fetch SDK list: cannot load the HTTP client libcurl.so.4: "),
                        failure)
        self.assertEqual(listing, ["[GitHub]", "  (no versions found on GitHub)",
                                   "[Local Only]", "  1.0.0 [Installed: Halcyra-1.0.0]"])

    def test_arguments_are_an_option_error(self):
        _, proxy = self.serve(self.json_answer([]))
        r = self.run_list(proxy, "halcyra_list now")
        self.assertEqual(r.returncode, 0)
        err = r.stderr.decode()
        self.assertIn("halcyra_list: error: unrecognized arguments: now", err)
        self.assertNotIn("[GitHub]", err)


if __name__ == "__main__":
    unittest.main()
