#!/usr/bin/python3
"""Month report benchmark of kxrptsrv (not a test).

Writes a month (March 2024, UTC) of statistics for N monitors into a temporary installation's
dbtmp folder, one file per day, through the tests' reference writer (grid_reference.py and
store_file_writer.py: one test every --step seconds per monitor). Then starts kxrptsrv on the
console, plays the monitoring service with kxsrv_peer.py and sends one "render.1" of a report
holding a tblmany of every monitor (availability, response time, weight), a graphmany of the top 25
and one graphone over the previous month. Prints one JSON line: wall and CPU seconds of kxrptsrv
from the request to the answer, records written and records per second of render time, peak RSS
of kxrptsrv during the render (VmHWM after clear_refs), the package size and the seconds its threads
waited runnable for a core (core_wait_s: what other work on the machine took from the render). Before each render it
measures, on the same cores, the floor: the CPU of inflating every block of the day files once on
one thread with libdeflate, each block's length and CRC-32 checked (inflate_floor.c, built here
with the system's C compiler: the inflater the reporting service itself uses), and reports the
render's CPU over it; zlib through Python inflating the same blocks is given beside it for
reference. --cpus pins kxrptsrv and the floor measurements to the given cores (taskset).
--expect-package stops the run when a render's package does not unpack to the same files as a
package kept from an earlier render (--keep --keep-package).

  report_render_bench.py --program build/hrel/reporting/kxrptsrv --monitors 1000 [--runs 2]
"""
import argparse
import io
import json
import multiprocessing
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import grid_reference  # noqa: E402

MONTH_START = 1709251200  # 2024-03-01 00:00 UTC
DAYS = 31
UTCREF = 1712052000  # 2024-04-02 10:00 UTC: the previous month is March
ID_BASE = 0x0000000200000000


def monitor_id(k):
    return ID_BASE + 0x100 + k


def write_day(args):
    """One day file with every monitor; the number of records written."""
    folder, day, monitors, step = args
    start = MONTH_START + day * 86400
    count = 86400 // step
    ms = []
    records = 0
    for k in range(monitors):
        doc = {"first": start + (k * 7) % step, "count": count, "step": step}
        tests = grid_reference.with_gaps(grid_reference.make_tests(doc, day * count + k))
        records += 1 + sum(2 + (x["total"] is not None) + (not x["passed"]) for x in tests)
        ms.append((monitor_id(k), k + 1, tests))
    grid_reference.write_file(None, None, "%s/%d.tlog" % (folder, start - 60), start - 60, None, monitors=ms)
    return records


def template(monitors):
    ids = "".join("<m>%d</m>" % monitor_id(k) for k in range(monitors))
    cols = ("<cols><a><type>p</type><prop>name</prop><name>Monitor</name></a>"
            "<b><type>value</type><name>Availability</name></b>"
            "<c><type>value</type><dataspec>rtt</dataspec><name>Response</name></c>"
            "<d><type>weight</type><name>Weight</name></d><e><type>icon</type></e></cols>")
    cells = ("<c><type>header</type><title>Month</title></c>"
             "<c><type>tblmany</type><hidetitlebar>0</hidetitlebar><title>All monitors</title><top>%d</top>%s</c>"
             "<c><type>graphmany</type><top>25</top><height>80</height></c>"
             "<c><type>graphone</type><title>%%monitorname%%</title></c>" % (monitors, cols))
    return ('<template utcref="%d"><datasources><d><subid>all</subid><monitors>%s</monitors></d></datasources>'
            "<timespans><t><subid>month</subid><anchor>month</anchor><granularity>month</granularity>"
            "<rangestart>1</rangestart>"
            "<forward>false</forward><rangelength>1</rangelength></t></timespans><cells>%s</cells></template>"
            % (UTCREF, ids, cells))


def properties_answer(monitors):
    # The cells ask for the name, then the state text (column order).
    rows = "".join('<o n="%d"><c>mon %d</c><c>%s</c></o>' % (monitor_id(k), k, ("up", "down", "warn")[k % 3])
                   for k in range(monitors))
    return "<r>" + rows + "</r>"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Peer:
    def __init__(self, port, keys):
        self.p = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(HERE), "kxsrv_peer.py"),
                                   "--keys", keys],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.wait("ready")
        for _ in range(200):
            self.send({"op": "connect", "port": port})
            e = self.wait(("banner", "refused"))
            if e["ev"] == "banner":
                return
            time.sleep(0.1)
        raise RuntimeError("kxrptsrv does not listen")

    def send(self, op):
        self.p.stdin.write((json.dumps(op) + "\n").encode())
        self.p.stdin.flush()

    def wait(self, evs, seq=None):
        evs = (evs,) if isinstance(evs, str) else evs
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("the peer ended")
            e = json.loads(line)
            if e["ev"] in evs and (seq is None or e.get("seq") == seq):
                return e

    def request(self, cmd, body=b""):
        self.send({"op": "request", "cmd": cmd, "body": body.hex()})
        return self.wait("sent")["seq"]

    def close(self):
        self.send({"op": "quit"})
        self.p.wait(10)


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def task_delays(pid):
    """Per thread: nanoseconds it waited runnable for a core (the second schedstat field)."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[tid] = int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return out


class DelaySampler:
    """Seconds kxrptsrv's threads waited for a core while runnable, sampled every 20 ms (threads
    that end between two samples lose at most their last 20 ms): the part of the wall time that the
    machine's other work took from the render."""

    def __init__(self, pid):
        self.pid, self.first, self.last = pid, task_delays(pid), {}
        self.stop = threading.Event()
        self.t = threading.Thread(target=self.loop, daemon=True)
        self.t.start()

    def loop(self):
        while True:
            self.last.update(task_delays(self.pid))
            if self.stop.wait(0.02):
                return

    def seconds(self):
        self.stop.set()
        self.t.join()
        self.last.update(task_delays(self.pid))
        return sum(v - self.first.get(tid, 0) for tid, v in self.last.items()) / 1e9


def proc_hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


INFLATE_FLOOR = r"""
import os, struct, sys, time, zlib
folder = sys.argv[1]
c0 = time.process_time()
blocks = raw = 0
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    at = 56
    while at + 16 <= len(data):
        kind = data[at]
        if kind == 6:
            units, length = struct.unpack_from("<II", data, at + 4)
            pad = data[at + 1] & 7
            raw += len(zlib.decompress(data[at + 24:at + units * 8 - pad], -15, length + 1))
            blocks += 1
            at += units * 8
        else:
            at += 16
print(time.process_time() - c0, blocks, raw)
"""


def zlib_floor(folder, cpus):
    """CPU seconds of inflating every block of the day files once (zlib through Python, one thread),
    the blocks and the bytes inflated."""
    cmd = ["/usr/bin/python3", "-c", INFLATE_FLOOR, folder]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def build_libdeflate_floor(work):
    """inflate_floor.c built into `work`; its path."""
    program = work + "/inflate_floor"
    subprocess.run(["cc", "-O2", "-o", program, os.path.join(HERE, "inflate_floor.c"), "-ldeflate"], check=True)
    return program


def libdeflate_floor(program, folder, cpus):
    """CPU seconds of inflating every block of the day files once with libdeflate (one thread, each
    block's CRC checked): the least any render of them costs. The blocks and the bytes inflated."""
    cmd = [program, folder]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def package_entries(package):
    """The names and contents of a package's files (the zip's time stamps differ between renders)."""
    with zipfile.ZipFile(io.BytesIO(package)) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def run(args):
    work = tempfile.mkdtemp(prefix="kx_render_bench_")
    inst, root = work + "/inst", work + "/root"
    os.makedirs(inst + "/logs")
    os.makedirs(inst + "/dbtmp")
    os.makedirs(root)
    program = inst + "/kxrptsrv"
    shutil.copy(args.program, program)
    t0 = time.monotonic()
    records = None
    saved = args.store and os.path.join(args.store, "records.json")
    if saved and os.path.exists(saved):
        with open(saved) as f:
            kept = json.load(f)
        if kept["monitors"] == args.monitors and kept["step"] == args.step:
            records = kept["records"]
            for n in os.listdir(args.store):
                if n.endswith(".tlog"):
                    shutil.copy(os.path.join(args.store, n), inst + "/dbtmp/" + n)
    if records is None:
        with multiprocessing.Pool(args.jobs) as pool:
            records = sum(pool.map(write_day, [(inst + "/dbtmp", d, args.monitors, args.step) for d in range(DAYS)]))
        if args.store:
            os.makedirs(args.store, exist_ok=True)
            for n in os.listdir(inst + "/dbtmp"):
                shutil.copy(inst + "/dbtmp/" + n, os.path.join(args.store, n))
            with open(saved, "w") as f:
                json.dump({"monitors": args.monitors, "step": args.step, "records": records}, f)
    write_s = time.monotonic() - t0
    store_bytes = sum(os.path.getsize(inst + "/dbtmp/" + n) for n in os.listdir(inst + "/dbtmp"))
    tpl = template(args.monitors).encode()
    answer = properties_answer(args.monitors).encode()
    floor_program = build_libdeflate_floor(work)
    expected = None
    if args.expect_package:
        with open(args.expect_package, "rb") as f:
            expected = f.read()
    results = []
    for r in range(args.runs):
        port = free_port()
        with open(inst + "/config.xml", "w") as f:
            f.write("<config><reportingsrv><port>%d</port></reportingsrv></config>" % port)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("KX_PLATFORM_ROOT", "KX_SERVICE"))}
        env.update(KX_PLATFORM_ROOT=root, KX_SERVICE_EXIT_WAIT_MS="20", KX_SERVICE_MANAGER="local")
        out = open(work + "/out%d.txt" % r, "wb")
        floor_s, blocks, inflated = libdeflate_floor(floor_program, inst + "/dbtmp", args.cpus)
        zlib_s, zlib_blocks, zlib_inflated = zlib_floor(inst + "/dbtmp", args.cpus)
        if (zlib_blocks, zlib_inflated) != (blocks, inflated):
            raise SystemExit("the two floors inflated different blocks: %d/%d blocks, %d/%d bytes"
                             % (blocks, zlib_blocks, inflated, zlib_inflated))
        cmd = [program, "debug"]
        if args.cpus:
            cmd = ["taskset", "-c", args.cpus] + cmd
        srv = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=inst)
        try:
            peer = Peer(port, inst + "/keys")
            for cmd, body in (("flush", b""), ("getgrp", b""), ("getprops", answer)):
                peer.send({"op": "reply", "cmd": cmd, "pass": True, "body": body.hex()})
            peer.wait("answer", peer.request("setdefcon.1"))
            time.sleep(1)  # the start-up pushes settle
            with open("/proc/%d/clear_refs" % srv.pid, "w") as f:
                f.write("5")
            body = struct.pack("<IQ", 0, 90) + b"/volatile/1/\r\nreport.htm\r\n" + tpl
            delays = DelaySampler(srv.pid)
            cpu0, w0 = proc_cpu(srv.pid), time.monotonic()
            seq = peer.request("render.1", body)
            a = peer.wait("answer", seq)
            wall = time.monotonic() - w0
            cpu = proc_cpu(srv.pid) - cpu0
            waited = delays.seconds()
            package = bytes.fromhex(a["body"])
            res = {"monitors": args.monitors, "step_s": args.step, "run": r + 1, "pass": a["pass"],
                   "wall_s": round(wall, 3), "cpu_s": round(cpu, 3), "core_wait_s": round(waited, 3),
                   "records": records,
                   "records_per_s": round(records / wall), "peak_rss_MB": round(proc_hwm_kb(srv.pid) / 1024, 1),
                   "package_bytes": len(package), "store_MB": round(store_bytes / 1048576, 1),
                   "write_s": round(write_s, 1), "load": os.getloadavg()[0],
                   "inflate_floor_cpu_s": round(floor_s, 3), "cpu_over_floor": round(cpu / max(floor_s, 1e-6), 2),
                   "zlib_floor_cpu_s": round(zlib_s, 3), "cpu_over_zlib_floor": round(cpu / max(zlib_s, 1e-6), 2),
                   "blocks": blocks, "inflated_MB": round(inflated / 1048576, 1), "cpus": args.cpus or "all"}
            if args.expect_package:
                res["package_same"] = package_entries(package) == package_entries(expected)
            if args.keep_package:
                with open("%s/package%d.zip" % (work, r), "wb") as f:
                    f.write(package)
            results.append(res)
            print(json.dumps(res), flush=True)
            if args.expect_package and not res["package_same"]:
                raise SystemExit("render %d: the package's files differ from %s" % (r + 1, args.expect_package))
            peer.close()
        finally:
            srv.terminate()
            srv.wait(30)
            out.close()
    if args.keep:
        print("kept in " + work, file=sys.stderr)
    else:
        shutil.rmtree(work)
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="the built kxrptsrv (Release)")
    ap.add_argument("--monitors", type=int, default=1000)
    ap.add_argument("--step", type=int, default=300, help="seconds between two tests of a monitor")
    ap.add_argument("--runs", type=int, default=2, help="renders, each by a fresh kxrptsrv")
    ap.add_argument("--jobs", type=int, default=3, help="processes writing the day files")
    ap.add_argument("--store", help="folder keeping the written day files for later runs (same size and step)")
    ap.add_argument("--cpus", help="the cores kxrptsrv and the inflate floor run on (taskset -c list, e.g. 2,3)")
    ap.add_argument("--keep", action="store_true", help="keep the installation folder")
    ap.add_argument("--keep-package", action="store_true", help="keep the packages (with --keep)")
    ap.add_argument("--expect-package", help="a package of an earlier render of the same store: each render's package "
                    "must unpack to the same files (names and bytes), or the run stops")
    args = ap.parse_args()
    run(args)


if __name__ == "__main__":
    main()
