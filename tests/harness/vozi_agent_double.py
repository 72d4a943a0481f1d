#!/usr/bin/python3
"""A telemetry agent double: the agent's REST interface over HTTPS, recording every request.

Usage: vozi_agent_double.py --port P --cert PEM --key KEY --dir DIR --gen GEN_DIR
Every request is appended to DIR/events.jsonl as {"method", "path", "query", "body"}. DIR/control.json,
read at each request, may hold "plugins" (the plug-in list, names only), "responses" (a list of
{"method", "path" (a regular expression on the path), "status", "body"} answered before anything else)
and "post_on_start" (metrics posted through the "kxmon" plug-in's "grpc-target" when a task starts,
each "tags" gaining "taskid" from the task's own tags). Run by a local service manager
(KX_SERVICE_DIR set), it reports itself running once it listens.
"""
import argparse
import http.server
import json
import os
import re
import signal
import ssl
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import vozi_post  # noqa: E402

lock = threading.Lock()
tasks = {}
plugin_configs = {}
counter = [0]


def report_status(state):
    d = os.environ.get("KX_SERVICE_DIR")
    if not d:
        return
    tmp = os.path.join(d, "status.svc.tmp")
    with open(tmp, "w") as f:
        f.write("%d %d 0 0 %d 0\n" % (state, 1 if state != 1 else 0, os.getpid() if state != 1 else 0))
    os.rename(tmp, os.path.join(d, "status"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--gen", required=True)
    a = ap.parse_args()
    events = os.path.join(a.dir, "events.jsonl")

    def control():
        try:
            with open(os.path.join(a.dir, "control.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body):
            data = body if isinstance(body, bytes) else (json.dumps(body) if not isinstance(body, str) else body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def handle_any(self):
            url = urllib.parse.urlsplit(self.path)
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n).decode("utf-8", "replace") if n else ""
            ev = {"method": self.command, "path": url.path, "query": url.query, "body": body,
                  "content_type": self.headers.get("Content-Type")}
            with lock:
                with open(events, "a") as f:
                    f.write(json.dumps(ev) + "\n")
            ctl = control()
            for r in ctl.get("responses", []):
                if r.get("method", self.command) == self.command and re.fullmatch(r["path"], url.path):
                    return self.reply(r.get("status", 200), r.get("body", ""))
            base = "https://localhost:%d/v2" % a.port
            parts = [p for p in url.path.split("/") if p]
            if parts[:1] != ["v2"]:
                return self.reply(404, "")
            parts = parts[1:]
            if parts == ["plugins"] and self.command == "GET":
                names = ctl.get("plugins", ["vsphere", "kxmon"])
                return self.reply(200, {"plugins": [
                    {"name": p, "status": "loaded", "href": "%s/plugins/%s" % (base, p), "version": "1.0",
                     "signed": True} for p in names]})
            if len(parts) == 3 and parts[0] == "plugins" and parts[2] == "config":
                with lock:
                    if self.command == "GET":
                        return self.reply(200, plugin_configs.get(parts[1], {"grpc-target": "", "keep": 1}))
                    if self.command == "PUT":
                        plugin_configs[parts[1]] = json.loads(body)
                        return self.reply(200, "")
            if len(parts) == 2 and parts[0] == "plugins" and self.command == "DELETE":
                return self.reply(200, "")
            if parts == ["tasks"] and self.command == "POST":
                t = json.loads(body)
                with lock:
                    counter[0] += 1
                    tid = "task-%d" % counter[0]
                    tasks[tid] = {"id": tid, "name": tid, "schedule": t.get("schedule"),
                                  "max-failures": t.get("max-failures"), "plugins": t.get("plugins"),
                                  "task_state": "Stopped"}
                    return self.reply(201, tasks[tid])
            if len(parts) == 2 and parts[0] == "tasks":
                tid = parts[1]
                with lock:
                    t = tasks.get(tid)
                    if t is None:
                        return self.reply(404, "")
                    if self.command == "GET":
                        return self.reply(200, t)
                    if self.command == "DELETE":
                        del tasks[tid]
                        return self.reply(200, "")
                    if self.command == "PUT":
                        action = urllib.parse.parse_qs(url.query).get("action", [""])[0]
                        t["task_state"] = {"start": "Running", "stop": "Stopped", "enable": "Stopped"}.get(action, t["task_state"])
                if self.command == "PUT" and action == "start" and ctl.get("post_on_start"):
                    threading.Thread(target=post_for, args=(t, ctl["post_on_start"]), daemon=True).start()
                return self.reply(204, "")
            return self.reply(404, "")

        do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def post_for(task, metrics):
        try:
            tag = task["plugins"][0]["tags"]["taskid"]
        except (KeyError, IndexError, TypeError):
            tag = ""
        with lock:
            target = plugin_configs.get("kxmon", {}).get("grpc-target", "")
        sent = [dict(m, tags=dict(m.get("tags", {}), taskid=tag)) for m in metrics]
        result = vozi_post.post(a.gen, target, sent)
        with lock:
            with open(events, "a") as f:
                f.write(json.dumps({"method": "GRPC", "path": target, "query": "", "body": result}) + "\n")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    a.port = server.server_address[1]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: (report_status(1), os._exit(0)))
    with open(os.path.join(a.dir, "ready"), "w") as f:
        f.write(str(server.server_address[1]))
    report_status(4)
    server.serve_forever()


if __name__ == "__main__":
    main()
