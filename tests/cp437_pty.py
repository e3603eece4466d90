#!/usr/bin/env python3
"""A terminal that speaks code page 437, for a program run inside a UTF-8 terminal (tmux):
starts COMMAND on a pty of its own, passes the keys typed through unchanged, and writes
what COMMAND writes with each byte from 0x80 up turned into its UTF-8 form (the control
bytes and ASCII, and so the escape sequences, stay as they are). The window size is
passed on, at the start and on each change. Ends with COMMAND's status.

Usage: cp437_pty.py COMMAND [ARGUMENT]...
"""

import errno
import fcntl
import os
import pty
import select
import signal
import sys
import termios
import tty

CHUNK = 4096


def copy_size(source, target):
    try:
        size = fcntl.ioctl(source, termios.TIOCGWINSZ, b"\0" * 8)
        fcntl.ioctl(target, termios.TIOCSWINSZ, size)
    except OSError:
        pass


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execvp(argv[1], argv[1:])
        finally:
            os._exit(127)
    stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()
    copy_size(stdin, master)
    signal.signal(signal.SIGWINCH, lambda *_: copy_size(stdin, master))
    saved = termios.tcgetattr(stdin) if os.isatty(stdin) else None
    if saved:
        tty.setraw(stdin)
    inputs = [master, stdin]
    try:
        while True:
            try:
                ready, _, _ = select.select(inputs, [], [])
            except InterruptedError:
                continue
            if master in ready:
                try:
                    data = os.read(master, CHUNK)
                except OSError as exc:
                    if exc.errno != errno.EIO:
                        raise
                    data = b""
                if not data:
                    break
                os.write(stdout, data.decode("cp437").encode("utf-8"))
            if stdin in ready:
                data = os.read(stdin, CHUNK)
                if data:
                    os.write(master, data)
                else:
                    inputs = [master]
    finally:
        if saved:
            termios.tcsetattr(stdin, termios.TCSADRAIN, saved)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
