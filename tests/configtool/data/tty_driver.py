#!/usr/bin/python3
# Drives a terminal program in a pseudo-terminal (pexpect) and reads its screen with pyte at 80x24
# (KX_TTY_SIZE=<columns>x<rows> for another size) as TERM=xterm-256color (KX_TTY_TERM for another).
#
#   tty_driver.py <steps file> <screens folder> -- <argv...>
#
# Steps, one a line:
#   expect <text>    wait (60 s) until the screen shows the text; the screen is kept as a text file
#   absent <text>    once the program has drawn (no output for 0.3 s), the screen does not show the text
#                    (after "exit": the screen as the program left it)
#   gone <text>      wait (60 s) until the screen no longer shows the text (a background step ended)
#   focus <text>     wait (60 s) until the focused control's caption begins with the text: a line marked
#                    ">" (its caption after a "( )" or "[ ]" mark) or a button "[>text"
#   send <keys>      keys with Python escapes (\t, \r, \x1b ...); keys that end in a lone Esc are read by
#                    the program before the next step (else the next key would make them Alt+key)
#   pause <seconds>  let the program work
#   exit <code>      wait (60 s: a first run's finish work may still run) for the program to end with that
#                    exit status
#   signal <name>    send the program that signal (TERM, INT, ...)
#   run <command>    run a shell command beside the program (a file changed under it), the program's
#                    process id in $KX_TTY_PID; fails when it ends with a status other than 0
#   hangup <code>    close the terminal without a signal (the program ignores its hang-up, as under
#                    nohup, so only the hung-up line tells it) and wait (60 s) for that exit status
# Fails (exit 1) with the screen on standard error at the first step that does not hold.
import codecs
import fcntl
import os
import signal
import struct
import sys
import termios
import time

import pexpect
import pyte
import pyte.screens

steps_file, screens, argv = sys.argv[1], sys.argv[2], sys.argv[4:]
os.makedirs(screens, exist_ok=True)
class Screen(pyte.Screen):
    """pyte's screen with the scroll commands SU and SD (CSI n S, CSI n T), which ncurses sends to
    scroll a region by several lines at once and pyte leaves out."""

    def scroll_up(self, count=None, *args, **kwargs):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        x, y = self.cursor.x, self.cursor.y
        self.cursor.y = bottom
        for _ in range(count or 1):
            self.index()
        self.cursor.x, self.cursor.y = x, y

    def scroll_down(self, count=None, *args, **kwargs):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        x, y = self.cursor.x, self.cursor.y
        self.cursor.y = top
        for _ in range(count or 1):
            self.reverse_index()
        self.cursor.x, self.cursor.y = x, y


class ByteStream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, S="scroll_up", T="scroll_down")


columns, rows = (int(n) for n in os.environ.get("KX_TTY_SIZE", "80x24").split("x"))
screen = Screen(columns, rows)
stream = ByteStream(screen)
child = pexpect.spawn(argv[0], argv[1:], dimensions=(rows, columns),
                      env=dict(os.environ, TERM=os.environ.get("KX_TTY_TERM", "xterm-256color")))
# pexpect's own pauses (50 ms before each send, 100 ms at the close) stand for a wait it cannot
# see; every send here follows a step that saw the screen drawn (the program reads its keys), and
# the close follows the program's end.
child.delaybeforesend = None
child.ptyproc.delayafterclose = 0
ended = False
kept = 0
try:
    terminal = os.readlink("/proc/%d/fd/0" % child.pid)
except OSError:
    terminal = None


def unread():
    """Bytes sent that the program has not read yet (0 when that cannot be told)."""
    if not terminal:
        return 0
    try:
        fd = os.open(terminal, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return 0
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
    except OSError:
        return 0
    finally:
        os.close(fd)


def pump(timeout):
    try:
        data = child.read_nonblocking(65536, timeout=timeout)
        stream.feed(data)
        return True
    except pexpect.TIMEOUT:
        return True
    except (pexpect.EOF, ValueError):
        # ValueError: the program has ended and its terminal is closed; the screen stays as it was.
        return False


def settle():
    if ended:
        return
    end = time.time() + 10
    while time.time() < end:
        try:
            stream.feed(child.read_nonblocking(65536, timeout=0.3))
        except (pexpect.TIMEOUT, pexpect.EOF):
            return


def text():
    return "\n".join(line.rstrip() for line in screen.display)


def fail(why):
    sys.stderr.write(why + "\n----- screen -----\n" + text() + "\n")
    sys.exit(1)


def focused_line(row, caption):
    # A button shows "[>caption"; any other control starts its line with ">", then its caption (a
    # radio button or check box after its mark). Only the caption's start counts, so "Account:"
    # is not read off a focused "This Account:".
    if "[>" + caption in row:
        return True
    rest = row.lstrip()
    if not rest.startswith(">"):
        return False
    rest = rest[1:].lstrip()
    for mark in ("(*) ", "( ) ", "[x] ", "[ ] "):
        if rest.startswith(mark):
            rest = rest[len(mark):]
            break
    return rest.startswith(caption)


def keep():
    global kept
    kept += 1
    with open(os.path.join(screens, "%02d.txt" % kept), "w") as f:
        f.write(text() + "\n")


for raw in open(steps_file):
    line = raw.rstrip("\n")
    if not line.strip() or line.startswith("#"):
        continue
    word, _, arg = line.partition(" ")
    if word == "expect":
        end = time.time() + 60
        alive = True
        while arg not in text() and time.time() < end and alive:
            alive = pump(0.1)
        if arg not in text():
            fail("not shown: " + arg)
        pump(0.02)
        keep()
    elif word == "absent":
        settle()
        if arg in text():
            fail("shown: " + arg)
    elif word == "gone":
        end = time.time() + 60
        alive = True
        while arg in text() and time.time() < end and alive:
            alive = pump(0.1)
        if arg in text():
            fail("still shown: " + arg)
        keep()
    elif word == "focus":
        end = time.time() + 60
        alive = True
        while not any(focused_line(r, arg) for r in screen.display) and time.time() < end and alive:
            alive = pump(0.05)
        if not any(focused_line(r, arg) for r in screen.display):
            fail("not focused: " + arg)
    elif word == "send":
        keys = codecs.decode(arg, "unicode_escape").encode("latin-1")
        child.send(keys)
        if keys.endswith(b"\x1b") and not keys.endswith(b"\x1b\x1b"):
            # The program reads the Esc, then waits 30 ms for a key that would make it Alt+key.
            end = time.time() + 60
            # Bytes left behind by a program that has ended are read by nobody.
            while unread() and child.isalive() and time.time() < end and pump(0.02):
                pass
            time.sleep(0.1)
        pump(0.05)
    elif word == "pause":
        end = time.time() + float(arg)
        while time.time() < end:
            pump(0.1)
    elif word == "exit":
        end = time.time() + 60
        while child.isalive() and time.time() < end:
            pump(0.1)
        if child.isalive():
            fail("still running")
        # What it wrote last (its clearing of the screen) is read before the end is taken.
        try:
            while True:
                stream.feed(child.read_nonblocking(65536, timeout=0.2))
        except (pexpect.TIMEOUT, pexpect.EOF, ValueError, OSError):
            pass
        child.close()
        ended = True
        status = child.exitstatus if child.exitstatus is not None else 128 + (child.signalstatus or 0)
        if status != int(arg):
            fail("exit status %s" % status)
    elif word == "run":
        import subprocess
        if subprocess.call(["/bin/sh", "-c", arg], env=dict(os.environ, KX_TTY_PID=str(child.pid))) != 0:
            fail("failed: " + arg)
        pump(0.02)
    elif word == "signal":
        child.kill(getattr(signal, "SIG" + arg))
        pump(0.05)
    elif word == "hangup":
        os.close(child.child_fd)
        end = time.time() + 60
        status = None
        while status is None and time.time() < end:
            pid, raw = os.waitpid(child.pid, os.WNOHANG)
            if pid:
                status = os.WEXITSTATUS(raw) if os.WIFEXITED(raw) else 128 + os.WTERMSIG(raw)
            else:
                time.sleep(0.05)
        if status is None:
            os.kill(child.pid, 9)
            os.waitpid(child.pid, 0)
        if status != int(arg):
            sys.stderr.write("still running 60 s after its terminal closed\n" if status is None
                             else "exit status %s\n" % status)
        sys.stderr.flush()
        # The spawn object must neither close the terminal again nor signal the ended program.
        os._exit(0 if status == int(arg) else 1)
    else:
        fail("unknown step: " + line)
sys.exit(0)
