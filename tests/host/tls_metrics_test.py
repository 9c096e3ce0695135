#!/usr/bin/python3
# corvel-hmi on a copy of the demo, seen by clients nobody on this project
# wrote: /metrics read by Debian's Prometheus parser (python3-prometheus-client)
# while an edit moves its counts; HTTPS and WSS with a certificate made here by
# openssl, checked by curl and Python's ssl against that CA only; certificates
# and keys that cannot be used, refused at the start and by --check; plain HTTP
# beyond loopback refused before anything is bound. Every socket is on loopback.
#
#   tls_metrics_test.py CORVEL_HMI SOURCE_DIR
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import sqlite3
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

HMI = sys.argv.pop(1) if len(sys.argv) > 2 else os.environ.get("CORVEL_HMI", "")
SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("CORVEL_SOURCE_DIR", "")


def make_certificate(folder, name, days=30):
    """A self-signed certificate for 127.0.0.1 and localhost and its key, as PEM files."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", str(days),
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


class Project:
    """A copy of the demo with its preset database, its settings changed as asked."""

    def __init__(self, work, name, **settings):
        self.root = os.path.join(work, name)
        shutil.copytree(os.path.join(SOURCE, "demo"), self.root)
        presets = os.path.join(self.root, "Corvel/Corvel.mdb")
        if os.path.exists(presets):
            os.remove(presets)
        with open(os.path.join(SOURCE, "persistence/sql/preset_defs.sql"), encoding="utf-8") as f:
            db = sqlite3.connect(presets)
            db.executescript(f.read())
            db.close()
        self.settings = os.path.join(self.root, "host/station.json")
        with open(self.settings, encoding="utf-8") as f:
            s = json.load(f)
        s.update(settings)
        with open(self.settings, "w", encoding="utf-8") as f:
            json.dump(s, f, ensure_ascii=False, indent=2)


class Station:
    def __init__(self, project, *options):
        self.out = tempfile.TemporaryFile(mode="w+")
        self.err = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([HMI, "--project", project.root, "--port", "0", *options],
                                        stdout=self.out, stderr=self.err)
        self.url = None
        deadline = time.time() + 10
        while time.time() < deadline and self.process.poll() is None:
            m = re.search(r"open (https?://\S+) in a browser", self.stdout())
            if m:
                self.url = m.group(1)
                self.port = int(re.search(r":(\d+)/$", self.url).group(1))
                return
            time.sleep(0.05)

    def stdout(self):
        self.out.seek(0)
        return self.out.read()

    def stderr(self):
        if self.err.closed:
            return self.errors
        self.err.seek(0)
        self.errors = self.err.read()
        return self.errors

    def wait(self):
        return self.process.wait(timeout=10)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.out.close()
        self.err.close()


def metric_families(text):
    return {f.name: f for f in text_string_to_metric_families(text)}


def value(families, family, sample, **labels):
    for s in families[family].samples:
        if s.name == sample and all(s.labels.get(k) == v for k, v in labels.items()):
            return s.value
    raise AssertionError(f"no sample {sample} {labels}")


class Client:
    """Requests as a browser's page makes them; over TLS trusting only the test's CA."""

    def __init__(self, station, cafile=None):
        self.base = station.url
        self.context = ssl.create_default_context(cafile=cafile) if cafile else None

    def request(self, method, path, body=None, headers=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path.lstrip("/"), data=data, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, context=self.context, timeout=10) as r:
                return r.status, dict(r.headers), r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read().decode()

    def event(self, body):
        status, _, text = self.request("POST", "/api/event", body)
        assert status == 200, f"{body}: {status} {text}"

    def log_in(self):
        """The demo's operator: the demo's own access level edits nothing."""
        self.event({"control": "Login", "pin": "1111"})

    def edit_and_write(self):
        """An hour entered and written with key 10: four events."""
        self.event({"control": "Stunden", "index": 6, "event": "MouseDown"})
        self.event({"control": "Eingabemaske", "event": "EingabeAenderung", "value": 14})
        self.event({"control": "Eingabemaske", "event": "Eingabefertig"})
        self.event({"control": "Fußzeile", "event": "TasteClick", "key": 10})


class Metrics(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.station = Station(Project(self.work, "plain"))
        self.assertIsNotNone(self.station.url, self.station.stderr())

    def tearDown(self):
        self.station.stop()
        shutil.rmtree(self.work)

    def test_the_prometheus_parser_reads_them_and_an_edit_moves_them(self):
        client = Client(self.station)
        client.log_in()
        status, headers, text = client.request("GET", "/metrics")
        self.assertEqual(status, 200, text)
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"), headers)
        before = metric_families(text)
        types = {name: f.type for name, f in before.items()}
        for name, kind in [("corvel_ticks", "counter"), ("corvel_event_handling_seconds", "histogram"),
                           ("corvel_plan_writes", "counter"), ("corvel_controller_link_state", "gauge"),
                           ("corvel_controller_request_seconds", "histogram"), ("corvel_panels", "gauge"),
                           ("corvel_displays_connected", "gauge"), ("corvel_sent_bytes", "counter"),
                           ("corvel_audit_rows_written", "counter"), ("corvel_build_info", "gauge")]:
            self.assertEqual(types.get(name), kind, name)
        for f in before.values():
            self.assertTrue(f.documentation, f.name)
        self.assertEqual(value(before, "corvel_controller_link_state", "corvel_controller_link_state",
                               backend="embedded", state="connected"), 1)

        client.edit_and_write()
        after = metric_families(client.request("GET", "/metrics")[2])
        count = "corvel_event_handling_seconds_count"
        self.assertEqual(value(after, "corvel_event_handling_seconds", count) -
                         value(before, "corvel_event_handling_seconds", count), 4)
        self.assertEqual(value(after, "corvel_event_handling_seconds", "corvel_event_handling_seconds_bucket",
                               le="+Inf"), value(after, "corvel_event_handling_seconds", count))
        self.assertEqual(value(after, "corvel_plan_writes", "corvel_plan_writes_total", result="ok"), 1)
        self.assertGreater(value(after, "corvel_controller_request_seconds", "corvel_controller_request_seconds_count"),
                           value(before, "corvel_controller_request_seconds", "corvel_controller_request_seconds_count"))
        self.assertGreater(value(after, "corvel_sent_bytes", "corvel_sent_bytes_total"),
                           value(before, "corvel_sent_bytes", "corvel_sent_bytes_total") + len(text))
        # The write's rows in the audit trail: at least the write and its block results.
        rows = "corvel_audit_rows_written_total"
        self.assertGreaterEqual(value(after, "corvel_audit_rows_written", rows) -
                                value(before, "corvel_audit_rows_written", rows), 2)
        health = json.loads(client.request("GET", "/api/health")[2])
        self.assertEqual(value(after, "corvel_build_info", "corvel_build_info", version=health["version"]), 1)


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.cert, cls.key = make_certificate(cls.work, "station")
        cls.project = Project(cls.work, "tls", tls={"certificate": cls.cert, "key": cls.key})
        cls.station = Station(cls.project)
        assert cls.station.url and cls.station.url.startswith("https://"), cls.station.stderr()

    @classmethod
    def tearDownClass(cls):
        cls.station.stop()
        shutil.rmtree(cls.work)

    def curl(self, *args):
        return subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", self.cert, *args],
                              capture_output=True, text=True)

    def test_curl_with_the_ca_gets_health_with_hsts(self):
        for host in ["127.0.0.1", "localhost"]:
            r = self.curl("-D", "-", f"https://{host}:{self.station.port}/api/health")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stdout, r"^HTTP/1.1 200 ")
            self.assertRegex(r.stdout, r"(?im)^strict-transport-security: max-age=\d+")
            self.assertIn('"status":"ok"', r.stdout)
        # Without the CA the certificate is not trusted; plain HTTP gets no answer.
        self.assertNotEqual(subprocess.run(["curl", "-sS", "--max-time", "10", self.station.url + "api/health"],
                                           capture_output=True).returncode, 0)
        plain = subprocess.run(["curl", "-sS", "--max-time", "10", f"http://127.0.0.1:{self.station.port}/api/health"],
                               capture_output=True, text=True)
        self.assertNotIn('"status"', plain.stdout)

    def test_metrics_over_https(self):
        r = self.curl(self.station.url + "metrics")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("corvel_ticks", metric_families(r.stdout))

    def websocket(self, origin, token):
        """The handshake of /ws over TLS: the status line, the headers and the connection."""
        context = ssl.create_default_context(cafile=self.cert)
        s = context.wrap_socket(socket.create_connection(("127.0.0.1", self.station.port), timeout=10),
                                server_hostname="127.0.0.1")
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{self.station.port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                   f"Origin: {origin}\r\nCookie: __Host-corvel_panel={token}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(1)
            if not chunk:
                break
            head += chunk
        lines = head.decode().split("\r\n")
        headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        return lines[0], headers, accept.decode(), s

    @staticmethod
    def read_message(s):
        """The opcode and payload of one message, its fragments joined."""
        def exactly(n):
            data = b""
            while len(data) < n:
                chunk = s.recv(n - len(data))
                if not chunk:
                    raise AssertionError("the connection ended within a frame")
                data += chunk
            return data
        opcode, payload = None, b""
        while True:
            first, length = exactly(2)
            length &= 0x7F
            if length == 126:
                length = struct.unpack(">H", exactly(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", exactly(8))[0]
            opcode = first & 0x0F if opcode is None else opcode
            payload += exactly(length)
            if first & 0x80:
                return opcode, payload

    @staticmethod
    def send_text(s, text):
        data, mask = text.encode(), os.urandom(4)
        s.sendall(bytes([0x81, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def test_a_display_connects_over_wss_from_the_https_page_only(self):
        client = Client(self.station, self.cert)
        page = f"https://127.0.0.1:{self.station.port}"
        status, headers, text = client.request("POST", "/api/panel", headers={"Origin": page})
        self.assertEqual(status, 200, text)
        token = json.loads(text)["panel"]
        # Over TLS the panel cookie is one only a secure page of this host could have set.
        self.assertEqual(headers.get("Set-Cookie"),
                         f"__Host-corvel_panel={token}; HttpOnly; Secure; SameSite=Strict; Path=/")

        refused, _, _, s = self.websocket(f"http://127.0.0.1:{self.station.port}", token)
        s.close()
        self.assertRegex(refused, r"^HTTP/1.1 403 ")

        line, headers, accept, s = self.websocket(f"https://127.0.0.1:{self.station.port}", token)
        try:
            self.assertRegex(line, r"^HTTP/1.1 101 ")
            self.assertEqual(headers.get("sec-websocket-accept"), accept)
            opcode, payload = self.read_message(s)
            self.assertEqual(opcode, 1)
            self.assertEqual(json.loads(payload)["type"], "snapshot")
            self.assertEqual(json.loads(payload)["screen"]["panel"], json.loads(text)["number"], "the cookie's panel")
            self.send_text(s, '{"type":"ping","id":5}')
            opcode, payload = self.read_message(s)
            self.assertEqual(json.loads(payload), {"type": "pong", "id": 5})
            # What the UI thread changes reaches a WSS display as any display's, in the batch sent to it.
            self.send_text(s, '{"control":"Header","event":"SpracheGeandert","language":"en"}')
            opcode, payload = self.read_message(s)
            message = json.loads(payload)
            self.assertEqual(message["type"], "diff", message)
            self.assertIn("Überschrift", [c["name"] for c in message["controls"]], message)
            families = metric_families(client.request("GET", "/metrics")[2])
            self.assertEqual(value(families, "corvel_displays_connected", "corvel_displays_connected"), 1)
        finally:
            s.close()


class Refusals(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.cert, self.key = make_certificate(self.work, "station")

    def tearDown(self):
        shutil.rmtree(self.work)

    def refused(self, project, *options):
        station = Station(project, *options)
        try:
            self.assertEqual(station.wait(), 1, station.stderr())
        finally:
            station.stop()
        self.assertIsNone(station.url)
        return station.stderr()

    def test_a_certificate_or_key_that_cannot_be_used_stops_the_start_and_fails_the_check(self):
        other_cert, other_key = make_certificate(self.work, "other")
        garbage = os.path.join(self.work, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n")
        cases = [
            ("missing certificate", os.path.join(self.work, "none.pem"), self.key, "certificate", "no such file"),
            ("garbage certificate", garbage, self.key, "certificate", "not a PEM certificate"),
            ("missing key", self.cert, os.path.join(self.work, "none.key"), "key", "no such file"),
            ("a certificate for a key", self.key, self.key, "certificate", "not a PEM certificate"),
            ("the key of another certificate", self.cert, other_key, "key", "not the key of the certificate"),
        ]
        for i, (what, cert, key, which, why) in enumerate(cases):
            with self.subTest(what):
                project = Project(self.work, f"bad{i}", tls={"certificate": cert, "key": key})
                err = self.refused(project)
                self.assertRegex(err, f"the TLS {which} .* cannot be used: .*{why}")
                check = subprocess.run([HMI, "--check", project.root], capture_output=True, text=True)
                self.assertEqual(check.returncode, 1, check.stdout)
                self.assertRegex(check.stdout, f"(?m)^.*: the TLS {which} .*{why}")

    def test_relative_paths_are_in_the_project_and_a_key_others_may_read_is_warned_about(self):
        project = Project(self.work, "relative", tls={"certificate": "host/tls/station.pem", "key": "host/tls/station.key"})
        os.makedirs(os.path.join(project.root, "host/tls"))
        shutil.copy(self.cert, os.path.join(project.root, "host/tls/station.pem"))
        key = os.path.join(project.root, "host/tls/station.key")
        shutil.copy(self.key, key)
        os.chmod(key, 0o600)
        check = subprocess.run([HMI, "--check", project.root], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)

        os.chmod(key, 0o644)
        check = subprocess.run([HMI, "--check", project.root], capture_output=True, text=True)
        self.assertEqual(check.returncode, 1, check.stdout)
        self.assertIn("host/tls/station.key: the TLS key", check.stdout)
        station = Station(project)
        try:
            self.assertTrue(station.url and station.url.startswith("https://"), station.stderr())
            self.assertIn("can be read by every user of this machine", station.stderr())
        finally:
            station.stop()

    def test_plain_http_beyond_loopback_is_refused_before_anything_is_bound(self):
        # 192.0.2.1 is a documentation address no machine has: even a bind would fail, and send nothing.
        project = Project(self.work, "open")
        err = self.refused(project, "--listen", "192.0.2.1")
        self.assertIn("does not serve plain HTTP on 192.0.2.1", err)
        self.assertIn("--insecure-http", err)
        self.assertNotIn("cannot listen", err)
        check = subprocess.run([HMI, "--check", project.root], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)  # the demo listens on loopback

        Project(self.work, "open-settings", listen="0.0.0.0")
        check = subprocess.run([HMI, "--check", os.path.join(self.work, "open-settings")], capture_output=True, text=True)
        self.assertEqual(check.returncode, 1, check.stdout)
        self.assertIn("host/station.json: the station does not serve plain HTTP on 0.0.0.0", check.stdout)


if __name__ == "__main__":
    if not HMI or not SOURCE:
        sys.exit("usage: tls_metrics_test.py CORVEL_HMI SOURCE_DIR")
    unittest.main()
