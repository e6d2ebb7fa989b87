"""Reads the monitor's JSON lines with Python's own parser and checks what they say."""
import json
import subprocess
import sys

lines = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout.splitlines()
objects = [json.loads(line) for line in lines]
for line in lines:
    assert line.isascii() and line.isprintable(), line

chunk, request, answer, request2, damaged, request3, exception, cut1, cut2, odd, lost, restarted = objects

assert chunk == {"time": 1.000001, "direction": "to-device", "data": bytes(range(256)).hex()}, chunk

for frame in (request, request2, request3):
    assert frame["direction"] == "to-device" and frame["address"] == 1 and frame["function"] == 3, frame
    assert frame["crc_ok"] is True and frame["summary"] == "read holding registers 500-509", frame
assert request["time"] == 2.0 and request["data"] == "010301f4000a85c3", request
assert answer["direction"] == "from-device" and answer["crc_ok"] is True, answer
assert answer["summary"] == "read holding registers: 3 values 1 2 1000", answer
assert damaged["crc_ok"] is False and damaged["data"].endswith("bdcc"), damaged
assert exception["function"] == 3 and exception["exception"] == 2 and exception["crc_ok"] is True, exception
assert "exception" not in answer
for piece in (cut1, cut2):
    assert piece["overlong"] is True and piece["crc_ok"] is False, piece
    assert "address" not in piece and "function" not in piece, piece
assert len(bytes.fromhex(cut1["data"])) == 256 and len(bytes.fromhex(cut2["data"])) == 44
assert odd["summary"] == 'say "hi" \\ \n\x1b[2J\x7f', odd
assert lost == {"time": 7.0, "lost": 42}, lost
assert restarted == {"time": 8.0, "service": "restarted", "unseen": 0.1205}, restarted
assert isinstance(restarted["unseen"], float), restarted
for obj in objects:
    assert isinstance(obj["time"], float), obj
    if "data" in obj:
        assert obj["data"] == obj["data"].lower() and len(obj["data"]) % 2 == 0, obj
print(f"{len(objects)} JSON lines read back as written")
