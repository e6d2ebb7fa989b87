"""A local user who pushes a port service's control socket as hard as one uid can, for a while:
connections held silent, half requests left hanging, binary junk with NULs and 0xFF, over-long
lines, several requests in one write, changes it may not make, and a flood of connections made
and dropped at once.

    python3 hostile_client.py SOCKET SECONDS

Prints one line: how often each first word of an answer came back (`closed`: the service
closed without a word; `queue-full`: no room to connect)."""

import collections
import random
import selectors
import socket
import sys
import time

JUNK = bytes(value for value in range(256) if value != 0x0A)
ATTACKS = [
    b"",                                          # connects and says nothing
    b"set COM6 127.0",                            # half a request, then silence
    b"wat",
    JUNK,                                         # binary, no line break
    JUNK * 20,                                    # and far too much of it
    bytes(range(256)),                            # binary whose line break comes after NULs
    b"s" * 5000 + b"\n",                          # an over-long line
    b"set COM5 10.0.0.9 1 0 5\ndelete COM5\nstop\n",  # several requests in one write
    b"set COM5 10.0.0.9\x00 1 0 5\n",
    b"set COM7 127.0.0.1 3 0 5\n",
    b"delete COM5\n",
    b"stop\n",
    b"watch COM5\n",
    b"status\n",
    b"ping\n",
]
HELD_AT_MOST = 400  # well under the descriptors a user gets


def main():
    path, seconds = sys.argv[1], float(sys.argv[2])
    generator = random.Random(2217)
    answers = collections.Counter()
    held = collections.OrderedDict()  # connection -> its answer so far
    waiting = selectors.DefaultSelector()
    deadline = time.monotonic() + seconds

    def drop(connection):
        waiting.unregister(connection)
        connection.close()
        return held.pop(connection)

    while time.monotonic() < deadline:
        attack = generator.choice(ATTACKS)
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_NONBLOCK)
        try:
            connection.connect(path)
        except BlockingIOError:
            connection.close()
            answers["queue-full"] += 1
            continue
        except OSError as error:
            connection.close()
            answers["connect-" + str(error.errno)] += 1
            continue
        try:
            connection.send(attack)
        except OSError:
            pass
        if generator.random() < 0.3:
            connection.close()  # the flood: asked and gone at once
            continue
        held[connection] = b""
        waiting.register(connection, selectors.EVENT_READ)
        if len(held) > HELD_AT_MOST:
            drop(next(iter(held)))
        for key, _ in waiting.select(0):
            try:
                got = key.fileobj.recv(65536)
            except OSError:
                got = b""
            if got:
                held[key.fileobj] += got
                continue
            text = drop(key.fileobj)
            answers[text.split(b"\n", 1)[0].split(b" ", 1)[0].decode(errors="replace") or "closed"] += 1
    for connection in list(held):
        drop(connection)
    print(" ".join("%s=%d" % pair for pair in sorted(answers.items())), flush=True)


main()
