#!/usr/bin/python3
"""Ports over TLS to ser2net's TLS accepter, with certificates made here at run time. One
service carries every case at once, each on a serial line of its own (socat's joined
pseudo-terminals), so that the handshake time-out is waited for once.

Run inside a private network namespace (ser2net's TLS accepter wants an address beside loopback):
    tools/netns-run /usr/bin/python3 tests/e2e/port_tls_e2e.py LUMO_CLIENT LUMOD MAVO
1. Verified by a CA (a certificate for the device's IP): 256 KiB both ways byte-exact, 0xFF and all,
   and the baud rate the program sets reaches ser2net's serial line.
   Closed by the program at once after a write: the last bytes arrive, then the link ends.
2. Verified by the pin of a self-signed certificate: the same; and by the pin of one that
   expired yesterday, for a pinned key is trusted whatever its dates.
3. Refused, with the reason in the port's error and nothing on the serial line: a wrong pin, a
   CA that did not sign the device, a certificate for another address, an expired certificate
   of the CA's, a certificate of a CA that has expired, a device that speaks clear text, a
   device that accepts TCP and never answers the handshake, one that speaks only TLS 1.1, and
   devices that answer the greeting with random bytes, with a handshake record that holds no
   ServerHello, or with an alert.
4. Mutual TLS, through socat's OPENSSL-LISTEN that requires a client certificate of the CA's:
   the port's own certificate is taken and its bytes arrive; a port without one is refused with
   that reason; a key file that others may read is not used.
5. `mavo ports --json` tells each link's TLS, and null for a refused one.
6. A ser2net restart: COM2 comes back over TLS by itself and carries bytes again.
7. `mavo port trust COM3` shows the device's certificate and records nothing unless told; with
   --yes the service records the key's pin and trusts the device by it at once, the program
   keeping its port, and after a restart too.
"""

import base64
import hashlib
import json
import os
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import time

from device_peers import Peer, answers_greeting
from port_fixture import payload, pump, ready, write_all, Service
from waiting import wait_for

LUMO_CLIENT, LUMOD, MAVO = sys.argv[1], sys.argv[2], sys.argv[3]
BASE = 4000
DEVICE = "10.200.0.1"  # netns-run's veth address
# A CA of `openssl ca`'s that signs whatever it is asked to.
CA_SETTINGS = """[ca]
default_ca = plant
[plant]
database = index.txt
serial = serial
new_certs_dir = .
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
"""
# Devices that answer the TLS greeting with something else, by serial port.
HOSTILE = {
    14: random.Random(14).randbytes(64),
    15: bytes([0x16, 3, 3, 0, 8, 0x0B, 0, 0, 4, 0, 0, 0, 0]),  # a Certificate message where ServerHello belongs
    16: bytes([0x15, 3, 3, 0, 2, 2, 40]),  # a fatal alert: handshake failure
}


def openssl(*arguments, folder):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)


def make_certificates(folder):
    """A CA and a device certificate it signed for DEVICE's IP; a self-signed device; a CA
    that signed nothing here; a device certificate of the CA's, a self-signed one and a CA that
    all expired yesterday, and a device certificate of that CA's. The time they expired, as the
    service writes it."""
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    key = new_key + ["-days", "2"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Plant CA", folder=folder)
    openssl("req", "-x509", *key, "-keyout", "other-ca.key", "-out", "other-ca.pem", "-subj", "/CN=Other CA",
            folder=folder)
    openssl("req", "-x509", *key, "-keyout", "signed.key", "-out", "signed.pem", "-subj", "/CN=device by CA",
            "-CA", "ca.pem", "-CAkey", "ca.key", "-addext", "subjectAltName=IP:" + DEVICE, folder=folder)
    openssl("req", "-x509", *key, "-keyout", "self.key", "-out", "self.pem", "-subj", "/CN=self-signed device",
            folder=folder)
    openssl("req", "-x509", *key, "-keyout", "client.key", "-out", "client.pem", "-subj", "/CN=lumod port",
            "-CA", "ca.pem", "-CAkey", "ca.key", folder=folder)
    openssl("req", "-x509", *key, "-keyout", "elsewhere.key", "-out", "elsewhere.pem", "-subj", "/CN=another device",
            "-CA", "ca.pem", "-CAkey", "ca.key", "-addext", "subjectAltName=IP:10.200.0.99", folder=folder)
    # Of OpenSSL 3.0's commands only `openssl ca` sets a start in the past.
    with open(os.path.join(folder, "ca.cnf"), "w") as settings:
        settings.write(CA_SETTINGS)
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as serial:
        serial.write("01\n")
    now = time.time()
    start, end = time.gmtime(now - 2 * 86400), time.gmtime(now - 86400)
    dates = ["-startdate", time.strftime("%y%m%d%H%M%SZ", start), "-enddate", time.strftime("%y%m%d%H%M%SZ", end)]
    sign = ["ca", "-batch", "-config", "ca.cnf", "-notext", *dates]
    openssl("req", *new_key, "-keyout", "expired.key", "-out", "expired.csr", "-subj", "/CN=expired device",
            "-addext", "subjectAltName=IP:" + DEVICE, folder=folder)
    openssl(*sign, "-cert", "ca.pem", "-keyfile", "ca.key", "-in", "expired.csr", "-out", "expired.pem",
            folder=folder)
    openssl("req", *new_key, "-keyout", "self-expired.key", "-out", "self-expired.csr",
            "-subj", "/CN=expired self-signed device", folder=folder)
    openssl(*sign, "-selfsign", "-keyfile", "self-expired.key", "-in", "self-expired.csr", "-out", "self-expired.pem",
            folder=folder)
    openssl("req", *new_key, "-keyout", "retired-ca.key", "-out", "retired-ca.csr", "-subj", "/CN=Retired CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign", folder=folder)
    openssl(*sign, "-selfsign", "-keyfile", "retired-ca.key", "-in", "retired-ca.csr", "-out", "retired-ca.pem",
            folder=folder)
    openssl("req", "-x509", *key, "-keyout", "by-retired.key", "-out", "by-retired.pem",
            "-subj", "/CN=device by a retired CA", "-CA", "retired-ca.pem", "-CAkey", "retired-ca.key",
            "-addext", "subjectAltName=IP:" + DEVICE, folder=folder)
    os.chmod(os.path.join(folder, "client.key"), 0o600)
    shutil.copy(os.path.join(folder, "client.key"), os.path.join(folder, "open.key"))
    os.chmod(os.path.join(folder, "open.key"), 0o644)
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", end)


def pin(folder, certificate):
    """The sha256// pin of a certificate's public key, as curl's --pinnedpubkey writes it."""
    der = subprocess.run("openssl x509 -in %s -pubkey -noout | openssl pkey -pubin -outform der" % certificate,
                         shell=True, cwd=folder, check=True, capture_output=True).stdout
    return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


class Lines:
    """Serial lines made of socat's joined pseudo-terminals, served by one ser2net."""

    def __init__(self, folder):
        self.folder, self.socats, self.devices, self.serials, self.connections = folder, [], {}, {}, []

    def add(self, serial_port, accepter):
        serial = os.path.join(self.folder, "serial%d" % serial_port)
        device = os.path.join(self.folder, "device%d" % serial_port)
        self.socats.append(subprocess.Popen(["socat", "pty,raw,echo=0,link=" + serial,
                                             "pty,raw,echo=0,link=" + device]))
        wait_for("socat's pseudo-terminals", lambda: os.path.exists(serial) and os.path.exists(device))
        self.connections.append("connection: &line%d\n  accepter: %s,tcp,%s,%d\n"
                                "  connector: serialdev,%s,115200n81,local\n"
                                % (serial_port, accepter, DEVICE, BASE + serial_port, serial))
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attributes = termios.tcgetattr(fd)
        attributes[0] = attributes[1] = attributes[3] = 0  # raw: every byte as it is
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        self.devices[serial_port] = fd
        self.serials[serial_port] = serial

    def speed(self, serial_port):
        """The baud rate ser2net set on its end of a line."""
        fd = os.open(self.serials[serial_port], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)[5]
        finally:
            os.close(fd)

    def serve(self):
        settings = os.path.join(self.folder, "ser2net.yaml")
        with open(settings, "w") as config:
            config.write("".join(self.connections))
        self.ser2net = subprocess.Popen(["ser2net", "-n", "-d", "-u", "-c", settings],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def restart(self):
        self.ser2net.terminate()
        self.ser2net.wait(5)
        self.serve()

    def heard(self, serial_port):
        """What reached the device's end of a line so far."""
        fd, out = self.devices[serial_port], b""
        while ready(fd, select.POLLIN, 0):
            out += os.read(fd, 65536)
        return out

    def close(self):
        self.ser2net.terminate()
        self.ser2net.wait(5)
        for fd in self.devices.values():
            os.close(fd)
        for socat in self.socats:
            socat.terminate()
            socat.wait(5)


def client_certificate_required(folder, tcp_port, heard):
    """socat's TLS terminator that wants a client certificate signed by the CA, each
    connection's bytes appended to `heard`."""
    return subprocess.Popen(
        ["socat", "-u", "OPENSSL-LISTEN:%d,bind=%s,reuseaddr,fork,verify=1,cafile=ca.pem,cert=signed.pem,key=signed.key"
         % (tcp_port, DEVICE), "OPEN:%s,creat,append" % heard], cwd=folder,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ssl(folder, name):
    return "telnet(rfc2217),ssl(key=%s,cert=%s)" % (os.path.join(folder, name + ".key"),
                                                   os.path.join(folder, name + ".pem"))


def main():
    folder = tempfile.mkdtemp()
    expired_at = make_certificates(folder)
    lines = Lines(folder)
    # Serial port n of the device is at TCP 4000 + n; COMn is mapped to serial port n.
    lines.add(1, ssl(folder, "signed"))
    lines.add(2, ssl(folder, "self"))
    lines.add(3, ssl(folder, "self"))
    lines.add(4, ssl(folder, "signed"))
    lines.add(5, "telnet(rfc2217)")
    lines.add(10, ssl(folder, "elsewhere"))
    lines.add(12, ssl(folder, "expired"))
    lines.add(13, ssl(folder, "self-expired"))
    lines.add(17, ssl(folder, "by-retired"))
    lines.serve()
    hostile = [Peer(BASE + serial_port, answers_greeting(answer), address=DEVICE)
               for serial_port, answer in HOSTILE.items()]
    # A device that takes the connection and never says a word.
    silent = socket.socket()
    silent.bind((DEVICE, BASE + 6))
    silent.listen()
    heard_mutual = os.path.join(folder, "heard-mutual")
    mutual = client_certificate_required(folder, BASE + 7, heard_mutual)
    heard_old = os.path.join(folder, "heard-old")
    old = subprocess.Popen(
        ["socat", "-u", "OPENSSL-LISTEN:%d,bind=%s,reuseaddr,fork,verify=0,cert=signed.pem,key=signed.key,"
         "openssl-max-proto-version=TLS1.1,cipher=DEFAULT@SECLEVEL=0" % (BASE + 11, DEVICE),
         "OPEN:%s,creat,append" % heard_old], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    config = ("COM1.tls = on\nCOM1.tls_ca = %s/ca.pem\n"
              "COM2.tls = on\nCOM2.tls_pin = sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=;%s\n"
              "COM3.tls = on\nCOM3.tls_pin = %s\n"
              "COM4.tls = on\nCOM4.tls_ca = %s/other-ca.pem\n"
              "COM5.tls = on\nCOM6.tls = on\n"
              "COM7.tls = on\nCOM7.tls_ca = {0}/ca.pem\nCOM7.protocol = raw\n"
              "COM7.tls_cert = {0}/client.pem\nCOM7.tls_key = {0}/client.key\n"
              "COM8.tls = on\nCOM8.tls_ca = {0}/ca.pem\nCOM8.protocol = raw\n"
              "COM9.tls = on\nCOM9.tls_ca = {0}/ca.pem\nCOM9.protocol = raw\n"
              "COM9.tls_cert = {0}/client.pem\nCOM9.tls_key = {0}/open.key\n"
              "COM10.tls = on\nCOM10.tls_ca = {0}/ca.pem\n"
              "COM11.tls = on\nCOM11.tls_ca = {0}/ca.pem\nCOM11.protocol = raw\n"
              "COM12.tls = on\nCOM12.tls_ca = {0}/ca.pem\n"
              "COM13.tls = on\nCOM13.tls_pin = %s\n"
              "COM17.tls = on\nCOM17.tls_ca = {0}/retired-ca.pem\n"
              % (folder, pin(folder, "self.pem"), pin(folder, "ca.pem"), folder, pin(folder, "self-expired.pem"))
              ).replace("{0}", folder) + "".join("COM%d.tls = on\n" % com for com in HOSTILE)
    try:
        with Service(LUMO_CLIENT, LUMOD, config) as service:
            wait_for("ser2net to listen", lambda: b":%d " % (BASE + 5) in subprocess.run(
                ["ss", "-ltn"], capture_output=True).stdout)
            applications = {}
            for com in range(1, 18):
                # COM7 to COM9 all go to the terminator wanting client certificates.
                service.map(com, 7 if com in (7, 8, 9) else com, notify=0, keep_alive=5, address=DEVICE)
                applications[com] = service.open_port(com)

            # Refusals first: their time-out runs while the good links are tried.
            for com in (3, 4, 5, 6, 8, 9, 10, 11, 12, 17, *HOSTILE):
                os.write(applications[com], b"never for an untrusted device \xff\xff")
                attributes = termios.tcgetattr(applications[com])
                attributes[4] = attributes[5] = termios.B9600
                termios.tcsetattr(applications[com], termios.TCSANOW, attributes)

            for com, how in ((1, "ca"), (2, "pin"), (13, "pin")):
                wait_for("COM%d's link" % com, lambda: service.state(com) == "rfc2217")
                status = service.status(com)
                assert status["tls_verified_by"] == how, status
                assert status["tls_version"] in ("TLSv1.2", "TLSv1.3"), status
                assert status["tls_pin"].startswith("sha256//"), status
                lines.heard(com)
                data = payload(256 * 1024, seed=com)
                assert pump(applications[com], lines.devices[com], data) == data, "to the device"
                back = payload(256 * 1024, seed=10 + com)
                assert pump(lines.devices[com], applications[com], back) == back, "from the device"
                print("ok: COM%d verified by %s (%s, %s): 256 KiB each way byte-exact"
                      % (com, how, status["tls_version"], status["tls_peer"]))
            attributes = termios.tcgetattr(applications[1])
            attributes[4] = attributes[5] = termios.B9600
            termios.tcsetattr(applications[1], termios.TCSANOW, attributes)
            wait_for("9600 baud on ser2net's serial line", lambda: lines.speed(1) == termios.B9600)
            print("ok: COM1's baud rate reaches ser2net's serial line through TLS")

            wait_for("COM7's link", lambda: service.state(7) == "raw")
            assert service.status(7)["tls_verified_by"] == "ca", service.status(7)
            mutual_data = payload(16 * 1024, seed=7)
            write_all(applications[7], mutual_data)
            wait_for("COM7's bytes through mutual TLS", lambda: os.path.exists(heard_mutual) and
                     os.path.getsize(heard_mutual) >= len(mutual_data))
            with open(heard_mutual, "rb") as heard:
                assert heard.read() == mutual_data
            print("ok: COM7's client certificate taken by a terminator that wants one: 16 KiB exact")

            last = payload(32 * 1024, seed=99)
            write_all(applications[1], last)
            os.close(applications[1])
            heard = b""
            deadline = time.monotonic() + 10
            while len(heard) < len(last) and time.monotonic() < deadline:
                if ready(lines.devices[1], select.POLLIN, 0.2):
                    heard += os.read(lines.devices[1], 65536)
            assert heard == last, "the last bytes before the close"
            wait_for("COM1's link to end", lambda: service.state(1) == "no-application")
            print("ok: COM1 written to and closed at once: the last 32 KiB arrive, then the link ends")

            reasons = {
                3: "not trusted: no tls_pin names its key; it presented " + pin(folder, "self.pem"),
                4: "not trusted: unable to get local issuer certificate",
                5: "not TLS",  # ser2net greets first; slowed down, it may greet only after the service did
                6: "TLS handshake: no answer within 10 s",
                8: "the device wants a client certificate",
                9: "others may read this key (mode 0644)",
                10: "name mismatch: the certificate is not for 10.200.0.1",
                11: "the device speaks no TLS version from 1.2 on",
                12: "the device's certificate expired on %s; it presented %s" % (expired_at,
                                                                                 pin(folder, "expired.pem")),
                17: "the certificate of /CN=Retired CA in the device's chain expired on %s; it presented %s"
                    % (expired_at, pin(folder, "by-retired.pem")),
                14: "the device's answer is not TLS (clear text, or another protocol)",
                15: "TLS handshake failed: unexpected message",
                16: "the device refused the TLS handshake: handshake failure",
            }
            for com, reason in reasons.items():
                error = wait_for("COM%d's refusal" % com, lambda: service.status(com).get("error"), seconds=20)
                assert reason in error, (com, error)
                assert service.status(com).get("tls_version") is None
                assert service.state(com) in ("connecting", "unreachable"), service.status(com)
                print("ok: COM%d refused: %s" % (com, error))
            time.sleep(0.3)
            for com in (3, 4, 5, 10, 12, 17):
                assert lines.heard(com) == b"", "COM%d's serial line heard bytes" % com
            print("ok: nothing reached a refused device's serial line")

            listed = subprocess.run([MAVO, "ports", "--json"], env=service.environment, capture_output=True,
                                    text=True, check=True)
            ports = {port["com"]: port for port in map(json.loads, listed.stdout.splitlines())}
            assert ports[2]["tls"]["verified_by"] == "pin", ports[2]
            assert ports[2]["tls"]["peer"] == "/CN=self-signed device", ports[2]
            assert ports[2]["tls"]["pin"] == pin(folder, "self.pem"), ports[2]
            assert ports[7]["tls"]["verified_by"] == "ca" and ports[7]["link"] == "raw", ports[7]
            assert ports[1]["tls"] is None and ports[1]["link"] == "no-application", ports[1]
            assert ports[3]["tls"] is None and "not trusted" in ports[3]["last_error"], ports[3]
            print("ok: mavo ports --json tells each link's TLS")

            lines.restart()
            wait_for("COM2's link back after ser2net's restart", lambda: service.state(2) == "rfc2217" and
                     service.status(2)["connects"] == "2")
            lines.heard(2)
            again = payload(4096, seed=22)
            assert pump(applications[2], lines.devices[2], again) == again, "to the device after the restart"
            print("ok: COM2 back over TLS after ser2net's restart, carrying bytes")

            changes = service.environment["LUMO_STORE"] + ".settings"
            asked = subprocess.run([MAVO, "port", "trust", "COM3"], env=service.environment, capture_output=True,
                                   text=True, stdin=subprocess.DEVNULL)
            assert asked.returncode == 1 and "Nothing was recorded" in asked.stdout, asked
            assert not os.path.exists(changes) or pin(folder, "self.pem") not in open(changes).read()
            for line in ("subject:  /CN=self-signed device", "pin:      " + pin(folder, "self.pem"),
                         "without a pin: refused, not trusted"):
                assert line in asked.stdout, asked.stdout
            trusted = subprocess.run([MAVO, "port", "trust", "COM3", "--yes"], env=service.environment,
                                     capture_output=True, text=True)
            assert trusted.returncode == 0 and "applies it at once" in trusted.stdout, trusted
            assert "COM3.tls_pin = " + pin(folder, "self.pem") in open(changes).read()
            # The program kept COM3 open throughout: the link is made again at once, trusted.
            wait_for("COM3's link by the pin it was told to trust", lambda: service.state(3) == "rfc2217")
            assert service.status(3)["tls_pin"] == pin(folder, "self.pem")
            os.close(applications[3])
            service.restart()
            reopened = service.open_port(3)
            wait_for("COM3's link by the pin after a restart", lambda: service.state(3) == "rfc2217")
            os.close(reopened)
            print("ok: mavo port trust shows COM3's certificate, has the service record its pin with --yes, and the "
                  "port trusts it at once and after a restart")

        with open(heard_mutual, "rb") as heard:
            assert heard.read() == mutual_data, "bytes from a port refused for its client certificate"
        assert not os.path.exists(heard_old) or os.path.getsize(heard_old) == 0, "bytes over TLS 1.1"
    finally:
        for terminator in (mutual, old):
            terminator.terminate()
            terminator.wait(5)
        silent.close()
        for peer in hostile:
            peer.stop()
        lines.close()
        shutil.rmtree(folder)


main()
