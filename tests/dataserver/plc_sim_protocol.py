#!/usr/bin/python3
# corvel-plc-sim seen by a Modbus client nobody on this project wrote (Debian's
# python3-pymodbus): exception codes, framing by the MBAP length field, frames
# of other protocols dropped, an undelimitable frame closing only its own
# connection, and a slow client or one that never reads its answers delaying
# no other.
#
#   plc_sim_protocol.py PATH-OF-corvel-plc-sim
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from pymodbus.client import ModbusTcpClient
from pymodbus.diag_message import ReturnQueryDataRequest
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.other_message import ReadExceptionStatusRequest, ReportSlaveIdRequest
from pymodbus.pdu import ExceptionResponse

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("CORVEL_PLC_SIM", "")
UNIT = 1

MAPPING = """[M01]
address = 127.0.0.1
port = 1502
unit = 1
b1 = 0 int16
b19-e25 = 10 time
"""


class Sim:
    def __init__(self, folder):
        mapping = os.path.join(folder, "sim.ini")
        with open(mapping, "w") as f:
            f.write(MAPPING)
        self.proc = subprocess.Popen(
            [SIM, "--mapping", mapping, "--table", os.path.join(folder, "plc.json"), "--port", "0",
             "--set", "M01_pp!b1=7"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        line = self.wait_for("listening on")
        if not line:
            raise RuntimeError("corvel-plc-sim did not start:\n" + "\n".join(self.lines))
        self.port = int(line.rsplit(":", 1)[1])

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, text, timeout=5.0):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if text in line:
                        return line
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def raw(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def frame(tid, pdu, protocol=0, unit=UNIT, length=None):
    n = len(pdu) + 1 if length is None else length
    return struct.pack(">HHHB", tid, protocol, n, unit) + pdu


def receive(s, size):
    data = b""
    while len(data) < size:
        part = s.recv(size - len(data))
        if not part:
            return data
        data += part
    return data


def answer(s):
    head = receive(s, 7)
    tid, protocol, n, unit = struct.unpack(">HHHB", head)
    return tid, receive(s, n - 1)


class PlcSimProtocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.sim = Sim(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.folder.cleanup()

    def setUp(self):
        self.client = ModbusTcpClient("127.0.0.1", port=self.sim.port, timeout=2)
        self.assertTrue(self.client.connect())

    def tearDown(self):
        self.client.close()

    def assertStillInStep(self):
        r = self.client.read_holding_registers(0, 1, slave=UNIT)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.registers, [7])

    def test_exception_codes(self):
        c = self.client
        cases = [
            ("FC 7", lambda: c.execute(ReadExceptionStatusRequest(unit=UNIT)), 1),
            ("FC 8", lambda: c.execute(ReturnQueryDataRequest(0x1234, unit=UNIT)), 1),
            ("FC 17", lambda: c.execute(ReportSlaveIdRequest(unit=UNIT)), 1),
            ("FC 43", lambda: c.execute(ReadDeviceInformationRequest(unit=UNIT)), 1),
            ("read of 0", lambda: c.read_holding_registers(0, 0, slave=UNIT), 3),
            ("read of 126", lambda: c.read_holding_registers(0, 126, slave=UNIT), 3),
            ("read unmapped", lambda: c.read_holding_registers(500, 1, slave=UNIT), 2),
            ("write of 124", lambda: c.write_registers(10, [0] * 124, slave=UNIT), 3),
            ("write of 0", lambda: c.write_registers(10, [], slave=UNIT), 3),
        ]
        for name, call, code in cases:
            with self.subTest(name):
                r = call()
                self.assertIsInstance(r, ExceptionResponse, r)
                self.assertEqual(r.exception_code, code)
                self.assertStillInStep()

    def test_function_codes_with_the_high_bit_get_a_well_formed_exception(self):
        # Such a code is an exception answer's, never a request's: exception 1,
        # under the code as it came (its high bit is set already).
        s = raw(self.sim.port)
        for tid, code in enumerate([0x80, 0x83, 0x90, 0xAB, 0xFF], start=1):
            with self.subTest(hex(code)):
                s.sendall(frame(tid, bytes([code, 0x00, 0x00, 0x00, 0x01])))
                self.assertEqual(answer(s), (tid, bytes([code, 0x01])))
        s.sendall(frame(9, b"\x03\x00\x00\x00\x01"))
        self.assertEqual(answer(s), (9, b"\x03\x02\x00\x07"))
        s.close()

    def test_a_client_that_never_reads_its_answers_delays_no_other(self):
        # Requests of 125 registers each, answers never read: once the sockets'
        # buffers are full the simulator cannot send to it; others go on.
        # Served under the lock of the memory, every other client would wait.
        greedy = raw(self.sim.port)
        greedy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        greedy.setblocking(False)
        request = frame(1, b"\x03\x00\x0a\x00\x7d")
        sent, blocked = 0, 0
        end = time.monotonic() + 10
        # The simulator stops taking requests once its send blocks; so does our socket.
        while blocked < 50 and time.monotonic() < end:
            try:
                greedy.send(request)
                sent += 1
                blocked = 0
            except BlockingIOError:
                blocked += 1
                time.sleep(0.01)
        self.assertGreater(sent, 100)
        self.assertEqual(blocked, 50, "the simulator kept reading a client that reads nothing")
        other = ModbusTcpClient("127.0.0.1", port=self.sim.port, timeout=2)
        self.assertTrue(other.connect())
        try:
            for _ in range(20):
                r = other.read_holding_registers(0, 1, slave=UNIT)
                self.assertFalse(r.isError(), r)
                self.assertEqual(r.registers, [7])
        finally:
            other.close()
            greedy.close()

    def test_frames_go_by_the_length_field(self):
        s = raw(self.sim.port)
        # Another protocol's frame gets no answer; the next one is answered as sent.
        s.sendall(frame(1, b"\x03\x00\x00\x00\x01", protocol=5))
        # FC 43 with a body longer than its function's usual request.
        s.sendall(frame(2, b"\x2b\x0e\x01\x00\x11\x22\x33"))
        s.sendall(frame(3, b"\x03\x00\x00\x00\x01"))
        self.assertEqual(answer(s), (2, b"\xab\x01"))
        self.assertEqual(answer(s), (3, b"\x03\x02\x00\x07"))
        # One byte at a time is one frame all the same.
        for byte in frame(4, b"\x03\x00\x00\x00\x01"):
            s.send(bytes([byte]))
            time.sleep(0.002)
        self.assertEqual(answer(s), (4, b"\x03\x02\x00\x07"))
        s.close()

    def test_a_frame_that_cannot_be_delimited_closes_its_connection_only(self):
        s = raw(self.sim.port)
        s.sendall(frame(1, b"\x03", length=0))
        try:
            self.assertEqual(s.recv(16), b"")  # closed, nothing answered
        except ConnectionResetError:
            pass  # closed with the byte after the header unread
        s.close()
        self.assertIsNotNone(self.sim.wait_for("cannot be delimited"))
        self.assertStillInStep()

    def test_a_slow_client_delays_no_other(self):
        # One byte of a frame every 100 ms, while another client reads with a
        # time-out of 1 s: served one after the other, it would miss them.
        slow = raw(self.sim.port)
        done = threading.Event()

        def drip():
            for byte in frame(1, b"\x03\x00\x00\x00\x01"):
                if done.wait(0.1):
                    break
                slow.send(bytes([byte]))

        dripper = threading.Thread(target=drip)
        dripper.start()
        other = ModbusTcpClient("127.0.0.1", port=self.sim.port, timeout=1)
        self.assertTrue(other.connect())
        try:
            end = time.monotonic() + 1.2
            while time.monotonic() < end:
                r = other.read_holding_registers(0, 1, slave=UNIT)
                self.assertFalse(r.isError(), r)
        finally:
            done.set()
            dripper.join()
            other.close()
            slow.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
