"""Device servers for the end-to-end tests, well-behaved and hostile: a TCP peer whose every
connection gets one behaviour, and pyserial's RFC 2217 server over a serial line.

    python3 device_peers.py rfc2217 SERIAL TCP_PORT LOG   serves SERIAL as pyserial's server does
    python3 device_peers.py serve ADDRESS TCP_PORT BEHAVIOUR   a peer with one of the behaviours
                                                             below, until killed
"""

import fcntl
import logging
import socket
import struct
import sys
import termios
import threading
import time

import serial
import serial.rfc2217

IAC, SB, SE, NOP, WILL = 0xFF, 0xFA, 0xF0, 0xF1, 0xFB
COM_PORT_OPTION = 44
SERVER_NOTIFY_MODEMSTATE = 107


class Peer:
    """Listens at 127.0.0.1:port and hands each connection to behaviour(peer, connection) in a
    thread of its own. What behaviours count (bytes sent and received) is kept on the peer."""

    def __init__(self, port, behaviour, receive_buffer=None, address="127.0.0.1"):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer:
            # Set before listen so that accepted connections start with this window.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind((address, port))
        self.listener.listen(8)
        self.behaviour = behaviour
        self.stopping = threading.Event()
        self.connections = []
        self.received = bytearray()
        self.sent = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self._run, args=(connection,), daemon=True).start()

    def _run(self, connection):
        try:
            self.behaviour(self, connection)
        except OSError:
            pass

    def stop(self):
        if self.stopping.is_set():
            return
        self.stopping.set()
        self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        self.listener.close()
        for connection in self.connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.stop()


def reads_all(peer, connection):
    """A device that says nothing and takes everything."""
    while data := connection.recv(65536):
        peer.received += data


def reads_after(seconds):
    """A device that keeps its window shut for a while (flow control), then takes everything."""
    def behaviour(peer, connection):
        if not peer.stopping.wait(seconds):
            reads_all(peer, connection)
    return behaviour


def meter(rate, reading=b"+012.345 V\r\n", every=0.01):
    """A device that takes bytes at serial speed (`rate` bytes a second) and sends a reading
    every `every` seconds, whether asked or not, until the connection ends."""
    def behaviour(peer, connection):
        def talk():
            try:
                while not peer.stopping.wait(every):
                    connection.sendall(reading)
                    peer.sent += len(reading)
            except OSError:
                pass
        threading.Thread(target=talk, daemon=True).start()
        chunk = max(1, int(rate * 0.01))
        while data := connection.recv(chunk):
            peer.received += data
            time.sleep(len(data) / rate)
        connection.close()
    return behaviour


def talks_before_reading(rate, reading=b"+012.345 V\r\n", piece=16, send_buffer=4096):
    """Simple device firmware: sends a reading, then reads a few bytes at serial speed (`rate`
    bytes a second), and again; while the reading cannot go out it reads nothing either."""
    def behaviour(peer, connection):
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
        while not peer.stopping.is_set():
            connection.sendall(reading)
            peer.sent += len(reading)
            data = connection.recv(piece)
            if not data:
                break
            peer.received += data
            time.sleep(len(data) / rate)
        connection.close()
    return behaviour


def answers_then_resets(answer):
    """A device that answers the first bytes it gets with `answer`, waits until the client's
    kernel has acknowledged all of it, and resets the connection."""
    def behaviour(peer, connection):
        request = connection.recv(65536)
        if not request:
            return
        peer.received += request
        connection.sendall(answer)
        while struct.unpack("i", fcntl.ioctl(connection.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0] > 0:
            if peer.stopping.wait(0.01):
                return
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()
    return behaviour


def answers_greeting(answer):
    """A device that answers the client's first bytes (a TLS client's greeting) with `answer`,
    then takes whatever else comes."""
    def behaviour(peer, connection):
        if connection.recv(65536):
            connection.sendall(answer)
            reads_all(peer, connection)
    return behaviour


def never_reads(peer, connection):
    peer.stopping.wait()


def echoes(peer, connection):
    while data := connection.recv(65536):
        connection.sendall(data)


def floods(unit, limit=1 << 40, then=never_reads):
    """Sends `unit` over and over, never reading, until `limit` bytes are out or the peer
    stops; then behaves as `then`."""
    def behaviour(peer, connection):
        block = unit * (65536 // len(unit))
        connection.settimeout(0.2)
        while peer.sent < limit and not peer.stopping.is_set():
            try:
                peer.sent += connection.send(block[:limit - peer.sent])
            except socket.timeout:
                pass
        connection.settimeout(None)
        then(peer, connection)
    return behaviour


WILL_99 = bytes([IAC, WILL, 99])
TELNET_NOP = bytes([IAC, NOP])
MODEM_NOTICE = bytes([IAC, SB, COM_PORT_OPTION, SERVER_NOTIFY_MODEMSTATE, 0x30, IAC, SE])


class LocalLine(serial.Serial):
    """A serial line without modem control lines, as a pseudo-terminal is (ser2net's `local`):
    they read as off, and setting them does nothing."""

    cts = dsr = ri = cd = property(lambda self: False)

    def _update_rts_state(self):
        pass

    def _update_dtr_state(self):
        pass


def serve_line(make_line, listener, logger, served=None):
    """pyserial's RFC 2217 server, one connection at a time, in the way of its rfc2217_server
    example: a thread copies the line to the socket (and its modem lines to notifications),
    the socket goes through the port manager's filter to the line. Each line made is appended
    to `served`."""
    while True:
        connection, _ = listener.accept()
        try:
            serve_connection(connection, make_line(), logger, served)
        except OSError:
            pass  # a client gone at once: the next one is served all the same


def serve_connection(connection, line, logger, served):
    """One connection to `line` until the client leaves; the copy to the socket and the
    modem lines' notifications ended with it."""
    if served is not None:
        served.append(line)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lock = threading.Lock()

    class Network:
        @staticmethod
        def write(data):
            with lock:
                connection.sendall(data)

    manager = serial.rfc2217.PortManager(line, Network, logger=logger)
    alive = threading.Event()
    alive.set()

    def line_to_network():
        try:
            while alive.is_set():
                data = line.read(line.in_waiting or 1)
                if data:
                    Network.write(b"".join(manager.escape(data)))
                manager.check_modem_lines()
        except OSError:
            pass  # the client has gone

    copier = threading.Thread(target=line_to_network, daemon=True)
    copier.start()
    try:
        while data := connection.recv(4096):
            line.write(b"".join(manager.filter(data)))
    finally:
        alive.clear()
        copier.join()
        line.close()
        connection.close()


def serve_rfc2217(serial_path, tcp_port, log_path):
    """pyserial's RFC 2217 server over a serial line without modem lines."""
    listener = socket.create_server(("127.0.0.1", int(tcp_port)), reuse_port=True)
    serve_line(lambda: LocalLine(serial_path, timeout=0.2), listener, file_logger(log_path))


def file_logger(log_path):
    """A logger of its own writing to `log_path`, line by line."""
    logger = logging.getLogger(log_path)
    handler = logging.FileHandler(log_path)
    handler.setFormatter(logging.Formatter("%(message)s"))
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    logger.propagate = False  # only there, whatever handlers the test's other modules set up
    return logger


class LoopPlug:
    """A device server whose serial port has a loopback plug in it: pyserial's RFC 2217 server on
    its loop:// port, where what is sent comes back and CTS and DSR follow RTS and DTR. `lines`
    holds each connection's port, whose settings are what the device was told."""

    def __init__(self, tcp_port, log_path):
        self.log_path = log_path
        self.lines = []
        listener = socket.create_server(("127.0.0.1", tcp_port), reuse_port=True)
        threading.Thread(target=serve_line, args=(lambda: serial.serial_for_url("loop://", timeout=0.2), listener,
                                                  file_logger(log_path), self.lines), daemon=True).start()

    def log(self):
        with open(self.log_path) as log:
            return log.read()


if __name__ == "__main__" and sys.argv[1:2] == ["rfc2217"]:
    serve_rfc2217(*sys.argv[2:5])
elif __name__ == "__main__" and sys.argv[1:2] == ["serve"]:
    behaviours = {"reads_all": reads_all, "never_reads": never_reads}
    Peer(int(sys.argv[3]), behaviours[sys.argv[4]], receive_buffer=4096, address=sys.argv[2])
    threading.Event().wait()
