#!/usr/bin/python3
# Starts a program as a starter that changed its signals would: a harness thread that blocks them,
# nohup, a service manager that ignores them. execve keeps the process id, the mask and every
# ignored signal.
#
#   inherit_signals.py <how> <program> [arguments...]
#
# how: "none", or changes separated by commas: "blocked:TERM", "ignored:TERM", "ignored:CHLD", ...,
# and "held-input": standard input a pipe whose writing end the program holds too, so that a read of
# it waits for ever (a runner waiting for the service's lines).
# Python's own SIGPIPE and SIGXFSZ settings are put back at their defaults first.
import os
import signal
import sys

signal.signal(signal.SIGPIPE, signal.SIG_DFL)
signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
for change in sys.argv[1].split(","):
    if change == "none":
        continue
    if change == "held-input":
        read_end, write_end = os.pipe()
        os.dup2(read_end, 0)
        os.set_inheritable(write_end, True)
        continue
    how, _, name = change.partition(":")
    sig = getattr(signal, "SIG" + name)
    if how == "blocked":
        signal.pthread_sigmask(signal.SIG_BLOCK, [sig])
    elif how == "ignored":
        signal.signal(sig, signal.SIG_IGN)
    else:
        sys.exit("inherit_signals.py: unknown change " + change)
os.execv(sys.argv[2], sys.argv[2:])
