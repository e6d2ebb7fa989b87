"""Reads the service's metrics with Prometheus' own parser and checks every value."""
import subprocess
import sys

from prometheus_client.parser import text_string_to_metric_families

text = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
families = {family.name: family for family in text_string_to_metric_families(text)}
assert set(families) == {"lumod_port_bytes", "lumod_port_dropped_bytes", "lumod_port_unread_bytes", "lumod_port_connects",
                         "lumod_port_disconnects", "lumod_port_link_state"}, set(families)
for name, family in families.items():
    assert family.type == ("gauge" if name == "lumod_port_link_state" else "counter"), (name, family.type)
    assert family.documentation, name


def value(family, **labels):
    found = [s.value for s in families[family].samples if s.labels == labels]
    assert len(found) == 1, (family, labels, found)
    return found[0]


busy = {"com": "COM5", "device": "192.168.1.10:4002"}
away = {"com": "COM12", "device": 'odd "name" \\ with\na line break'}
idle = {"com": "COM256", "device": ""}
assert value("lumod_port_bytes", **busy, direction="to_device") == 1234567
assert value("lumod_port_bytes", **busy, direction="from_device") == 89
assert value("lumod_port_dropped_bytes", **busy, reason="stale") == 45
assert value("lumod_port_dropped_bytes", **busy, reason="full") == 3
assert value("lumod_port_unread_bytes", **busy) == 9
assert value("lumod_port_connects", **busy) == 2
assert value("lumod_port_disconnects", **busy) == 1
assert value("lumod_port_bytes", **away, direction="to_device") == float(9007199254740993)
assert value("lumod_port_bytes", **idle, direction="from_device") == 0

states = ["no-application", "connecting", "negotiating", "rfc2217", "telnet", "raw", "unreachable"]
for port, current in ((busy, "rfc2217"), (away, "unreachable"), (idle, "no-application")):
    for state in states:
        assert value("lumod_port_link_state", **port, state=state) == (1 if state == current else 0), (port, state)
samples = sum(len(family.samples) for family in families.values())
assert samples == 3 * (2 + 2 + 1 + 1 + 1 + len(states)), samples
print(f"{samples} samples read back as written")
