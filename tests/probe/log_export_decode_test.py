#!/usr/bin/env python3
"""Decodes quvane-probe's log exports with tools other than the probe's own.

Entries made here go through log_export_writer in each format; the Perfetto
trace is decoded by the protobuf library against a schema compiled here with
protoc (perfetto_trace_subset.proto, Perfetto's field numbers), the Chrome
trace by Python's JSON parser, the text by splitting lines. Every entry must
come back exactly: its absolute time in ns, its track, its name, its datum.

Without protoc or Python's protobuf the test is skipped (exit 77), except
under CI=true, where both are installed and the test must run.
"""
import argparse
import decimal
import importlib
import json
import os
import random
import shutil
import subprocess
import sys

SKIP = 77
BOOT_TIME_CLOCK = 6
CLEARED, NEEDS_STATE = 1, 2
RING_BITS = 0xFF00


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def load_schema(proto, directory):
    """The schema's Python module, or None when the decoder is not installed."""
    missing = None
    protoc = shutil.which("protoc")
    if not protoc:
        missing = "protoc (Debian: protobuf-compiler)"
    else:
        try:
            importlib.import_module("google.protobuf")
        except ImportError:
            missing = "Python's protobuf (Debian: python3-protobuf)"
    if missing:
        if os.environ.get("CI") == "true":
            fail(missing + " is missing under CI")
        print("skipped: " + missing + " is not installed")
        sys.exit(SKIP)
    subprocess.run([protoc, "--proto_path=" + os.path.dirname(proto), "--python_out=" + directory, proto], check=True)
    sys.path.insert(0, directory)
    return importlib.import_module(os.path.basename(proto)[:-len(".proto")] + "_pb2")


class Log:
    """Entries as the log command would hand them over, and what each must become."""

    def __init__(self, seed, count):
        rng = random.Random(seed)
        self.pid = 4242
        self.comments = ["log of process 4242", "", "caf\u00e9"]
        # (thread id, name as bytes, name as the export must show it)
        self.tracks = [
            (1001, b"worker 1", "worker 1"),
            (1002, "caf\u00e9 \u20ac".encode(), "caf\u00e9 \u20ac"),
            (1003, b"bad \xff byte", "bad \ufffd byte"),
            (0, b"ring 1", "ring 1"),
            (1005, b"idle", "idle"),  # no entries
        ]
        writing = 4
        # 200 codes, more than one byte of interned ids; ring indexes in bits 8-15.
        codes = [rng.randrange(1 << 32) & ~RING_BITS | rng.randrange(4) << 8 for _ in range(200)]
        self.names = {code & ~RING_BITS: "name %d" % i for i, code in enumerate(codes[:20])}
        self.entries = []  # (time, code, data, track)
        time = 10**12
        for i in range(count):
            track = rng.randrange(writing)
            step = rng.choice([rng.randrange(200), rng.randrange(10**6), rng.randrange(1 << 40)]) if i % 97 else 0
            time += step
            data = rng.choice([0, 0xFFFFFFFF, rng.randrange(1 << 32), rng.randrange(100)])
            self.entries.append((time, rng.choice(codes), data, track))
        # A time that steps back on its track, and two equal times.
        t, code, data, track = self.entries[count // 2]
        self.entries[count // 2] = (t - 10**9, code, data, track)
        t, code, data, track = self.entries[count // 3]
        self.entries[count // 3 + 1] = (t, code, 7, track)

    def name(self, code):
        return self.names.get(code & ~RING_BITS, "0x%08x" % code)

    def write(self, directory):
        lines = [b"pid %d" % self.pid] + [b"comment " + c.encode() for c in self.comments]
        lines += [b"track %d %s" % (tid, name) for tid, name, _ in self.tracks]
        lines += [b"entry %d %d %d %d" % e for e in self.entries]
        path = os.path.join(directory, "entries.txt")
        with open(path, "wb") as f:
            f.write(b"\n".join(lines) + b"\n")
        names = os.path.join(directory, "names.txt")
        with open(names, "w") as f:
            f.write("# code-name table\n\n")
            # Bits 8-15 of a table's code are ignored; decimal and hex both read.
            for i, (code, name) in enumerate(self.names.items()):
                f.write(("%d\t%s\n" if i % 2 else "0x%x %s\n") % (code | 0x3300, name))
        return path, names


def check_perfetto(schema, data, log):
    trace = schema.Trace()
    trace.ParseFromString(data)
    tracks = {}  # uuid -> descriptor
    sequences = {}  # id -> state
    events = []
    for packet in trace.packet:
        if packet.HasField("track_descriptor"):
            d = packet.track_descriptor
            # A later call describes the track again, without the comments of the first.
            again = tracks.get(d.uuid, d)
            first = type(d)()
            first.CopyFrom(again)
            first.ClearField("description")
            check(d.uuid != 0 and (again == d or first == d),
                  "track uuid %d is 0 or describes two tracks" % d.uuid)
            tracks.setdefault(d.uuid, d)
            continue
        check(packet.HasField("trusted_packet_sequence_id"), "a packet without a sequence")
        seq_id = packet.trusted_packet_sequence_id
        if packet.sequence_flags & CLEARED:
            sequences[seq_id] = {"names": {}, "clock": None, "defaults": None, "incremental": None}
        check(seq_id in sequences, "sequence %d used before its state was cleared" % seq_id)
        seq = sequences[seq_id]
        check(packet.sequence_flags & NEEDS_STATE, "a packet of sequence %d without SEQ_NEEDS_INCREMENTAL_STATE" % seq_id)
        if packet.HasField("trace_packet_defaults"):
            seq["defaults"] = packet.trace_packet_defaults
        for name in packet.interned_data.event_names:
            check(name.iid not in seq["names"], "iid %d interned twice" % name.iid)
            seq["names"][name.iid] = name.name
        clock_id = packet.timestamp_clock_id if packet.HasField("timestamp_clock_id") else \
            seq["defaults"].timestamp_clock_id if seq["defaults"] else BOOT_TIME_CLOCK
        if packet.HasField("clock_snapshot"):
            clocks = {c.clock_id: c for c in packet.clock_snapshot.clocks}
            check(BOOT_TIME_CLOCK in clocks and len(clocks) == 2, "a snapshot that does not tie one clock to the trace's")
            (own,) = [c for c in clocks.values() if c.clock_id != BOOT_TIME_CLOCK]
            check(64 <= own.clock_id < 128 and own.is_incremental, "the sequence clock is not incremental and scoped")
            check(own.timestamp == clocks[BOOT_TIME_CLOCK].timestamp, "the sequence clock is not the trace clock")
            seq["incremental"] = (own.clock_id, own.timestamp)
            continue
        check(packet.HasField("track_event"), "a packet that is neither a descriptor, a snapshot nor an event")
        e = packet.track_event
        if clock_id == BOOT_TIME_CLOCK:
            time = packet.timestamp
        else:
            check(seq["incremental"] and clock_id == seq["incremental"][0], "an event on an unknown clock")
            time = seq["incremental"][1] + packet.timestamp
            seq["incremental"] = (clock_id, time)
            if not packet.HasField("interned_data") and e.name_iid < 128 and packet.timestamp < 1 << 35:
                size = len(packet.SerializeToString())
                check(size + 2 <= 24, "an entry of %d bytes" % (size + 2))
        check(e.type == schema.TrackEvent.TYPE_INSTANT, "an event that is not an instant")
        defaults = seq["defaults"].track_event_defaults
        track = e.track_uuid if e.HasField("track_uuid") else defaults.track_uuid
        counters = e.extra_counter_track_uuids or defaults.extra_counter_track_uuids
        check(e.name_iid in seq["names"], "name iid %d not interned on its sequence" % e.name_iid)
        check(len(e.extra_counter_values) == 1 and len(counters) == 1, "an event without its one datum")
        counter = tracks[counters[0]]
        check(counter.HasField("counter") and counter.parent_uuid == track, "the datum's counter is not its track's")
        events.append((time, seq["names"][e.name_iid], e.extra_counter_values[0], track))

    processes = [d for d in tracks.values() if d.HasField("process")]
    check(len(processes) == 1 and processes[0].process.pid == log.pid, "not one process track of pid %d" % log.pid)
    check(processes[0].description == "\n".join(log.comments), "the comments are not the process's description")
    uuids = []
    for tid, _, name in log.tracks:
        if tid:
            (d,) = [d for d in tracks.values() if d.HasField("thread") and d.thread.tid == tid]
            check(d.thread.pid == log.pid and d.thread.thread_name == name, "thread %d is not %r" % (tid, name))
        else:
            (d,) = [d for d in tracks.values() if d.name == name and not d.HasField("counter")]
            check(d.parent_uuid == processes[0].uuid, "track %r is not the process's" % name)
        uuids.append(d.uuid)
    expected = [(t, log.name(code), data, uuids[track]) for t, code, data, track in log.entries]
    check(len(events) == len(expected), "%d events for %d entries" % (len(events), len(expected)))
    for i, (got, want) in enumerate(zip(events, expected)):
        check(got == want, "event %d is %r, not %r" % (i, got, want))


def check_chrome(text, log):
    doc = json.loads(text, parse_float=decimal.Decimal)
    check(doc["otherData"]["comments"] == "\n".join(log.comments), "the comments are not the trace's metadata")
    threads = {}
    events = []
    for e in doc["traceEvents"]:
        check(e["pid"] == log.pid, "an event of another process")
        if e["ph"] == "M":
            if e["name"] == "thread_name":
                threads[e["tid"]] = e["args"]["name"]
            continue
        check(e["ph"] == "i" and e["s"] == "t", "an event that is not a thread's instant")
        ns = decimal.Decimal(e["ts"]) * 1000
        check(ns == ns.to_integral_value(), "a time that is not whole ns")
        events.append((int(ns), e["name"], e["args"]["code"], e["args"]["data"], threads[e["tid"]]))
    check(sorted(threads.values()) == sorted(t[2] for t in log.tracks), "the threads are not the tracks")
    expected = [(t, log.name(c), c, d, log.tracks[track][2]) for t, c, d, track in log.entries]
    check(events == expected, "the Chrome events are not the entries")


def check_text(text, log):
    lines = text.split("\n")
    check(lines[-1] == "", "the text does not end with a newline")
    comments = [line for line in lines[:-1] if line.startswith("#")]
    check(comments == [("# " + c) if c else "#" for c in log.comments], "comment lines %r" % comments)
    entries = [line.split(" ") for line in lines[len(comments):-1]]
    expected = [[str(t), "0x%08x" % c, "0x%08x" % d] for t, c, d, _ in log.entries]
    check(entries == expected, "the text lines are not the entries")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--writer", required=True)
    parser.add_argument("--proto", required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.dir, ignore_errors=True)
    os.makedirs(args.dir)
    schema = load_schema(args.proto, args.dir)
    log = Log(seed=23, count=5000)
    entries, names = log.write(args.dir)
    outputs = {}
    # Text and Perfetto written in batches, as a follower writes them, must
    # be what one call writes.
    for fmt, batches in (("text", 1), ("text", 3), ("chrome", 1), ("perfetto", 1), ("perfetto", 3)):
        out = os.path.join(args.dir, "out%d.%s" % (batches, fmt))
        subprocess.run([args.writer, fmt, str(batches), entries, out, names], check=True)
        with open(out, "rb") as f:
            outputs[fmt, batches] = f.read()
    for batches in (1, 3):
        check_perfetto(schema, outputs["perfetto", batches], log)
        check_text(outputs["text", batches].decode(), log)
    check_chrome(outputs["chrome", 1].decode(), log)
    outputs = {fmt: outputs[fmt, 1] for fmt in ("perfetto", "chrome", "text")}
    print("%d entries: perfetto %.1f bytes per entry, chrome %.1f, text %.1f" %
          tuple([len(log.entries)] + [len(outputs[f]) / len(log.entries) for f in ("perfetto", "chrome", "text")]))


if __name__ == "__main__":
    main()
