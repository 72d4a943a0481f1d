#!/usr/bin/python3
"""Statistics made to order and the grids a report should read from them, for tests.

Reads a JSON document on stdin:
  {"path": ".../dbtmp/<ctime>.tlog", "ctime": n, "id": monitor id, "slot": n,
   "first": time of the first test, "count": n, "step": seconds between tests,
   "requests": [{"metric": number, "start": s, "end": e, "bucket": seconds, "accept": t, "now": t}],
   "daily": {"zone": "Europe/Berlin", "start": S, "end": E, "now": t},    (optional)
   "split": {"at": test index, "path": second file, "ctime": n, "slot": n},  (optional)
   "monitors": [{"id": n, "slot": n, "shift": k,
                 "values": [{"metric": m, "scale": a, "offset": b}], "rate": m, "rtt_scale": k},
                ...]}  (optional)
writes the statistics file through store_file_writer.py and prints, per request, the buckets
[[value, seconds], ...] and the summary [value, seconds]; for "daily" the local midnight of S's day,
the number of local days and the per-day availability and response time; and the failure events.
With "monitors", every monitor's tests (numbered from its shift) go into the one file, each test's
records together, in time order, and the results are printed per monitor under "monitors".

A test passes or fails, lasts a duration (57 s: the 3 s gap to the next test is closed; 50 s: a
10 s gap stays open; 60 s: none), has a response time (or none), a value of metric 8 and, written
before it, the traffic total of metric 12 since the test before. A monitor's "values" replace the
value of metric 8 by values a * v + b of other metrics (v the test's own value), its "rate" puts
the traffic under another metric, its "rtt_scale" multiplies its response times. The window
rules: a test's values hold from its start to the earlier of its end and the next test's start,
up to the next start when that follows the end by at most 5 s; the last test ends at min(now,
end) by the same rule; a test that starts outside [accept, end] or not after the held one is
dropped; a rate belongs to the test held when it arrives. Bucket means are weighted by seconds.
"""
import datetime
import json
import os
import struct
import subprocess
import sys
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
GAP = 5


def make_tests(doc, shift=0, values=None, rate=12, rtt_scale=1):
    values = values if values is not None else [{"metric": 8}]
    tests = []
    for n in range(doc["count"]):
        i = n + shift
        t = doc["first"] + doc["step"] * n
        step = doc["step"]
        dur = step - 10 if i % 5 == 3 else (step if i % 11 == 0 else step - 3)
        passed = not (i % 7 == 2 or i % 13 == 5)
        rtt = None if i % 9 == 4 else (10 + (i * 37) % 200) * rtt_scale
        value = (i * 13) % 100 + 0.5
        total = 1000.0 * (i % 17 + 1) * step if n > 0 else None
        tests.append({"t": t, "dur": dur, "passed": passed, "rtt": rtt, "total": total, "code": 100 + i % 4,
                      "values": {v["metric"]: value * v.get("scale", 1) + v.get("offset", 0) for v in values},
                      "rate": rate})
    return tests


def test_records(tests, slot, prev=None):
    """Per test, its records in writing order."""
    out = []
    for x in tests:
        recs = []
        if x["total"] is not None:
            recs.append(struct.pack("<BxHIIId", 14, slot, prev, x["t"], x["rate"] << 16 | 0x1002, x["total"]))
        word = (x["dur"] & 0xFFFFFF) | ((1 if x["passed"] else 0) << 24)
        recs.append(struct.pack("<BBHIII", 2, 0x11, slot, x["t"], 0xFFFFFFFF if x["rtt"] is None else x["rtt"], word))
        for metric, v in x["values"].items():
            recs.append(struct.pack("<BxxxBBHd", 3, 1, 0, metric, v))
        if not x["passed"]:
            recs.append(struct.pack("<BBxxIII", 4, 1, x["code"], 10060, 0))
        prev = x["t"]
        out.append((x["t"], recs))
    return out


def write_file(doc, tests, path, ctime, slot, prev=None, monitors=None):
    """`monitors`: [(id, slot, tests)] in one file instead of the document's one monitor."""
    if monitors is None:
        monitors = [(doc["id"], slot, tests)]
    entries = [{"t": "raw", "hex": struct.pack("<BxHIq", 5, s, 0, i).hex()} for i, s, _ in monitors]
    timed = []
    for k, (_, s, ts) in enumerate(monitors):
        timed += [(t, k, recs) for t, recs in test_records(ts, s, prev)]
    timed.sort(key=lambda x: (x[0], x[1]))
    recs = [r for _, _, rs in timed for r in rs]
    tests = [x for _, _, ts in monitors for x in ts]
    first = min(x["t"] for x in tests)
    last = max(x["t"] for x in tests)
    for i in range(0, len(recs), 300):
        chunk = recs[i:i + 300]
        entries.append({"t": "block", "hex": [r.hex() for r in chunk], "first": first, "last": last + 60})
        entries.append({"t": "sync"})
    entries.append({"t": "end", "reason": 1, "time": last + 120})
    w = {"path": path, "ctime": ctime, "entries": entries}
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "store_file_writer.py")], input=json.dumps(w).encode(),
                   check=True)


def pieces(tests, accept, end, now):
    """The (from, to, samples) stretches the window folds."""
    out = []
    held = None
    last_ok = False
    for x in tests:
        if x["total"] is not None and last_ok and held is not None:
            held["s"][x["rate"]] = x["total"] / x["gap"]
        t = x["t"]
        if t < accept or t > end or (held is not None and t <= held["t"]):
            last_ok = False
            continue
        if held is not None:
            stop = min(held["end"], t)
            if t > held["end"] and t - held["end"] <= GAP:
                stop = t
            out.append((held["t"], stop, held["s"]))
        s = dict(x["values"])
        s[1] = 1.0 if x["passed"] else 0.0
        if x["rtt"] is not None:
            s[2] = float(x["rtt"])
        held = {"t": t, "end": t + x["dur"], "s": s}
        last_ok = True
    T = min(now, end)
    if held is not None and accept <= T <= end and T > held["t"]:
        stop = min(held["end"], T)
        if T > held["end"] and T - held["end"] <= GAP:
            stop = T
        out.append((held["t"], stop, held["s"]))
    return out


def cells(stretches, metric, bounds):
    """Per (lo, hi) interval of `bounds`: [weighted mean, seconds]."""
    acc = [[0.0, 0] for _ in bounds]
    for a, b, s in stretches:
        if metric not in s:
            continue
        for k, (lo, hi) in enumerate(bounds):
            d = min(b, hi) - max(a, lo)
            if d > 0:
                acc[k][0] += d * s[metric]
                acc[k][1] += d
    return [[v / c if c else 0.0, c] for v, c in acc]


def summary(buckets):
    c = sum(b[1] for b in buckets)
    return [sum(b[0] * b[1] for b in buckets) / c if c else 0.0, c]


def results(doc, tests):
    result = {"requests": [], "events": []}
    for r in doc.get("requests", []):
        n = -(-(r["end"] - r["start"]) // r["bucket"])
        bounds = [(r["start"] + k * r["bucket"], r["start"] + (k + 1) * r["bucket"]) for k in range(n)]
        b = cells(pieces(tests, r["accept"], r["end"], r["now"]), r["metric"], bounds)
        result["requests"].append({"buckets": b, "summary": summary(b)})
    if "daily" in doc:
        d = doc["daily"]
        z = zoneinfo.ZoneInfo(d["zone"])

        def midnight(day):
            return int(datetime.datetime(day.year, day.month, day.day, tzinfo=z).timestamp())

        first = datetime.datetime.fromtimestamp(d["start"], z).date()
        last = datetime.datetime.fromtimestamp(d["end"], z).date()
        count = (last - first).days + (0 if midnight(last) == d["end"] else 1)
        mids = [midnight(first + datetime.timedelta(days=k)) for k in range(count + 1)]
        bounds = [(mids[k], mids[k + 1]) for k in range(count)]
        p = pieces(tests, d["start"], d["end"], d["now"])
        result["daily"] = {"start": mids[0], "count": count, "midnights": mids, "days": cells(p, 1, bounds),
                           "days_rtt": cells(p, 2, bounds)}
    for i, x in enumerate(tests[:-1]):
        if x["passed"]:
            continue
        nxt = tests[i + 1]["t"]
        end = nxt if nxt <= x["t"] + x["dur"] + GAP else x["t"] + x["dur"]
        result["events"].append({"start": x["t"], "end": end, "code": x["code"]})
    return result


def with_gaps(tests):
    for i in range(1, len(tests)):
        tests[i]["gap"] = tests[i]["t"] - tests[i - 1]["t"]
    return tests


def main():
    doc = json.load(sys.stdin)
    if "monitors" in doc:
        ms = [(m["id"], m["slot"], with_gaps(make_tests(doc, m.get("shift", 0), m.get("values"), m.get("rate", 12),
                                                     m.get("rtt_scale", 1))))
              for m in doc["monitors"]]
        write_file(doc, None, doc["path"], doc["ctime"], None, monitors=ms)
        print(json.dumps({"monitors": [results(doc, ts) for _, _, ts in ms]}))
        return
    tests = with_gaps(make_tests(doc))
    if "split" in doc:
        # Two files, the second with the monitor under another slot; the first test of the second
        # file still carries the traffic since the last test of the first.
        k = doc["split"]["at"]
        write_file(doc, tests[:k], doc["path"], doc["ctime"], doc["slot"])
        write_file(doc, tests[k:], doc["split"]["path"], doc["split"]["ctime"], doc["split"]["slot"], tests[k - 1]["t"])
    else:
        write_file(doc, tests, doc["path"], doc["ctime"], doc["slot"])
    print(json.dumps(results(doc, tests)))


if __name__ == "__main__":
    main()
