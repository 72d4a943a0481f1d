#!/usr/bin/python3
"""A recording mail server for tests: aiosmtpd on 127.0.0.1, every accepted message written to
<dir>/NNN.eml (the DATA bytes as received, dot-unstuffed) with <dir>/NNN.json (envelope sender,
recipients, the login used). Senders and recipients named with --refuse get 550; with --refuse-data REPLY
every message gets REPLY at the end of its DATA. With --cert/--key it offers STARTTLS; with --login
user:password it requires that login (after STARTTLS when TLS is on). With --greet REPLY it is no mail
server: it answers each connection with REPLY and closes it. With --stall RCPT (or DATA) it never answers
the recipients (or the end of a message).
Writes <dir>/ready once it listens; runs until SIGTERM."""
import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
p.add_argument("--dir", required=True)
p.add_argument("--refuse", action="append", default=[])
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--login")
p.add_argument("--refuse-data")
p.add_argument("--greet")
p.add_argument("--stall", choices=["RCPT", "DATA"])
a = p.parse_args()


class Recorder:
    count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.lower() in [r.lower() for r in a.refuse]:
            return "550 5.7.1 sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if a.stall == "RCPT":
            await asyncio.sleep(3600)
        if address.lower() in [r.lower() for r in a.refuse]:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if a.stall == "DATA":
            await asyncio.sleep(3600)
        if a.refuse_data:
            return a.refuse_data
        Recorder.count += 1
        base = os.path.join(a.dir, "%03d" % Recorder.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        login = session.auth_data.decode() if isinstance(session.auth_data, bytes) else session.auth_data
        with open(base + ".json.tmp", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos, "login": login,
                       "tls": session.ssl is not None}, f)
        os.rename(base + ".json.tmp", base + ".json")
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword) or not a.login:
        return AuthResult(success=False, handled=False)
    user, _, password = a.login.partition(":")
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    if not ok:
        print("login refused: %r" % auth_data.login, file=sys.stderr, flush=True)
    return AuthResult(success=ok, handled=False, auth_data=auth_data.login)


kw = {}
if a.cert:
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(a.cert, a.key)
    kw["tls_context"] = ctx
    kw["require_starttls"] = bool(a.login)
if a.login:
    kw["authenticator"] = authenticator
    kw["auth_required"] = True
    kw["auth_require_tls"] = bool(a.cert)
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
if a.greet:
    import socket
    import threading

    listener = socket.create_server(("127.0.0.1", a.port))

    def greet():
        while True:
            c, _ = listener.accept()
            c.sendall(a.greet.encode() + b"\r\n")
            c.close()

    threading.Thread(target=greet, daemon=True).start()
    open(os.path.join(a.dir, "ready"), "w").close()
    signal.sigwait([signal.SIGTERM, signal.SIGINT])
    sys.exit(0)
controller = Controller(Recorder(), hostname="127.0.0.1", port=a.port, ready_timeout=10, **kw)
controller.start()
open(os.path.join(a.dir, "ready"), "w").close()
signal.sigwait([signal.SIGTERM, signal.SIGINT])
controller.stop()
sys.exit(0)
