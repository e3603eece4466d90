#!/usr/bin/env python3
"""The recipes of "Using it from other programs" (README and manual page), run for real.

Usage: recipes_test.py BINARY RECIPE        (RECIPE: one of --list)
       recipes_test.py --list

Each recipe rewrites a reply the way the section says, with vembra found on PATH as
BINARY, and must leave exactly the bytes that `vembra FILE` leaves (with the options the
recipe gives, `vembra -s -l FILE` for the wrapper's): a reply with CR LF
line ends and nothing but ASCII (as the reader writes it before any frame is drawn),
and the same with a frame from an earlier pass quoted once more and a letter of code
page 437 (an editor must read, pass on and write back such bytes unchanged). The UTF-8
recipes (vembra -u) must leave the bytes of `vembra -u FILE` on a reply in UTF-8 with
accented letters, wide characters and a UTF-8 frame of an earlier pass quoted again. The
recipe for a reply of line feeds (vembra -a) must leave the bytes of `vembra -a FILE`,
which hold no CR. A recipe whose editor is not installed is skipped (status 77). The last
line printed is "N passed, M failed" (", K skipped" follows when the recipe was skipped).
"""

import os
import shutil
import subprocess
import sys
import tempfile

import harness
from harness import Skip

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(os.path.dirname(HERE), "examples", "reply.msg")
WRAPPER = os.path.join(os.path.dirname(HERE), "examples", "vembra-edit")
TIMEOUT = harness.TIMEOUT


def replies():
    with open(SAMPLE, "rb") as f:
        ascii_reply = f.read()
    # A frame line of an earlier pass quoted again (0xB3 is its side), and "Café".
    eight_bit = ascii_reply + b"MS>\xb3 an old frame line\xb3\r\nCaf\x82 au lait\r\n"
    return {"ascii": ascii_reply, "8-bit": eight_bit}


def utf8_replies():
    with open(SAMPLE, "rb") as f:
        ascii_reply = f.read()
    utf8 = ascii_reply + ("MS> Caf\u00e9 au lait \u00e0 \u6771\u4eac\r\n"
                          "MS>\u2502 an old frame line\u2502\r\nR\u00e9ponse.\r\n").encode()
    return {"UTF-8": utf8}


def lf_replies():
    """A reply as readers on Unix write it: line feeds alone, an attribution line and
    quotes with a blank before the initials; one of them of a third person."""
    reply = (b"-=> MARY LOU JONES wrote to JOHN Q PUBLIC <=-\n\n"
             b" DS> Does anyone have a unit for reading the mouse?\n\n"
             b" MLJ> I have one that works with version 6.\n\nThanks.\n")
    return {"line-feed": reply}


def run(argv, cwd, env, **kw):
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, timeout=TIMEOUT, **kw)


def recipe_pipe(work, env, reply, expected):
    """vembra - < reply.msg | iconv -f CP437 -t UTF-8"""
    with open(os.path.join(work, "reply.msg"), "wb") as f:
        f.write(reply)
    done = run(["sh", "-c", "vembra - < reply.msg | iconv -f CP437 -t UTF-8"], work, env)
    assert done.returncode == 0 and not done.stderr, done.stderr
    assert done.stdout == expected.decode("cp437").encode("utf-8"), "other text"
    with open(os.path.join(work, "reply.msg"), "rb") as f:
        assert f.read() == reply, "reply.msg was changed"
    return None  # the reply file is not what this recipe changes


def vim_filter(work, env, settings, command):
    """vim reply.msg with the settings given before the file is read, then :%!COMMAND,
    and saved."""
    # The small build (vim.tiny) reads and writes code page 437 as well.
    vim = shutil.which("vim", path=env["PATH"]) or shutil.which("vim.tiny", path=env["PATH"])
    if not vim:
        raise Skip("vim is not installed")
    done = run([vim, "-u", "NONE", "-i", "NONE", "-N", "-es", "--cmd", settings,
                "-c", "%!" + command, "-c", "wq", "reply.msg"],
               work, env, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, f"vim: {done.returncode} {done.stdout!r} {done.stderr!r}"
    return "reply.msg"


def recipe_vim(work, env, reply, expected):
    """vim --cmd 'set fileencodings=cp437' reply.msg, then :%!vembra -"""
    return vim_filter(work, env, "set fileencodings=cp437", "vembra -")


def recipe_vim_lf(work, env, reply, expected):
    """vim reply.msg in a Unix-format buffer, then :%!vembra -a -: no ^M comes back"""
    assert b"\r" not in expected, "vembra -a wrote a CR into a reply of line feeds"
    return vim_filter(work, env, "set fileencodings=cp437", "vembra -a -")


def recipe_vim_utf8(work, env, reply, expected):
    """vim reply.msg in a UTF-8 buffer, then :%!vembra -u -"""
    return vim_filter(work, env, "set encoding=utf-8 fileencodings=utf-8", "vembra -u -")


FILTER_KEYS = "C-x h C-x RET c cp437-dos RET C-u M-| vembra SPC - RET C-x C-s"


def emacs(work, env, setup, keys):
    program = shutil.which("emacs", path=env["PATH"])
    if not program:
        raise Skip("emacs is not installed")
    done = run([program, "-Q", "--batch", "--eval",
                f'(progn {setup} (execute-kbd-macro (kbd "{keys}")))'],
               work, env, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, f"emacs: {done.returncode} {done.stderr!r}"
    return "reply.msg"


def recipe_emacs(work, env, reply, expected):
    """C-x RET c cp437-dos RET C-x C-f reply.msg RET, then C-x h C-x RET c cp437-dos RET
    C-u M-| vembra - RET, and saved: typed as keys."""
    return emacs(work, env, "", "C-x RET c cp437-dos RET C-x C-f reply.msg RET " + FILTER_KEYS)


def recipe_emacs_init(work, env, reply, expected):
    """The same with .msg files visited as code page 437 by the init file's line."""
    setup = """(modify-coding-system-alist 'file "\\\\.msg\\\\'" 'cp437-dos)"""
    return emacs(work, env, setup, "C-x C-f reply.msg RET " + FILTER_KEYS)


def recipe_wrapper(work, env, reply, expected):
    """examples/vembra-edit as the mail reader's editor: vembra on the reply file, then
    $EDITOR on it."""
    # The editor keeps a copy of what it was given to edit, and its arguments.
    with open(os.path.join(work, "editor"), "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$@" > editor.args\ncp "$2" editor.saw\n')
    env = dict(env, EDITOR="sh ./editor -x")
    done = run([WRAPPER, "reply.msg"], work, env)
    assert done.returncode == 0 and not done.stdout and not done.stderr, done
    with open(os.path.join(work, "editor.args")) as f:
        assert f.read() == "-x\nreply.msg\n", "the editor was not given the reply"
    with open(os.path.join(work, "editor.saw"), "rb") as f:
        assert f.read() == expected, "the editor saw the reply before vembra rewrote it"
    for name in ("editor", "editor.args", "editor.saw"):
        os.unlink(os.path.join(work, name))
    return "reply.msg"


def recipe_emacs_utf8(work, env, reply, expected):
    """C-x RET c utf-8-dos RET C-x C-f reply.msg RET, then C-x h C-x RET c utf-8-dos RET
    C-u M-| vembra -u - RET, and saved."""
    return emacs(work, env, "", "C-x RET c utf-8-dos RET C-x C-f reply.msg RET C-x h "
                 "C-x RET c utf-8-dos RET C-u M-| vembra SPC -u SPC - RET C-x C-s")


# A name the shell must not split or run, and that begins like an option.
AWKWARD_NAME = "-x; $(touch ran) `touch ran` 'a  b'.msg"


def recipe_wrapper_options(work, env, reply, expected):
    """vembra-edit -s -l FILE: the options go to vembra, FILE (whatever its name) to vembra
    and to $EDITOR, neither of them split or run."""
    with open(os.path.join(work, "editor"), "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$@" > editor.args\ncp -- "$1" editor.saw\n')
    env = dict(env, EDITOR="sh ./editor")
    os.rename(os.path.join(work, "reply.msg"), os.path.join(work, AWKWARD_NAME))
    done = run([WRAPPER, "-s", "-l", AWKWARD_NAME], work, env)
    assert done.returncode == 0 and not done.stdout and not done.stderr, done
    assert not os.path.exists(os.path.join(work, "ran")), "a part of the name was run"
    with open(os.path.join(work, "editor.args")) as f:
        assert f.read() == "./" + AWKWARD_NAME + "\n", "the editor was not given the reply"
    with open(os.path.join(work, "editor.saw"), "rb") as f:
        assert f.read() == expected, "the editor saw other bytes than vembra -s -l writes"
    for name in ("editor", "editor.args", "editor.saw"):
        os.unlink(os.path.join(work, name))
    os.rename(os.path.join(work, AWKWARD_NAME), os.path.join(work, "reply.msg"))
    return "reply.msg"


RECIPES = {"pipe": recipe_pipe, "vim": recipe_vim, "emacs": recipe_emacs,
           "emacs-init": recipe_emacs_init, "wrapper": recipe_wrapper,
           "wrapper-options": recipe_wrapper_options, "vim-utf8": recipe_vim_utf8,
           "emacs-utf8": recipe_emacs_utf8, "vim-lf": recipe_vim_lf}
# The options a recipe hands vembra, and so those of the rewrite it must match.
OPTIONS = {"wrapper-options": ["-s", "-l"], "vim-utf8": ["-u"], "emacs-utf8": ["-u"],
           "vim-lf": ["-a"]}
# The recipes for replies in UTF-8.
UTF8_RECIPES = ("vim-utf8", "emacs-utf8")


def main(argv):
    if argv[1:] == ["--list"]:
        print(";".join(RECIPES))  # a CMake list
        return 0
    if len(argv) != 3 or argv[2] not in RECIPES:
        return harness.usage(__doc__)
    binary = os.path.abspath(argv[1])
    tally = harness.Tally()
    utf8 = argv[2] in UTF8_RECIPES
    sets = utf8_replies() if utf8 else lf_replies() if argv[2] == "vim-lf" else replies()
    for what, reply in sets.items():
        with tempfile.TemporaryDirectory(prefix="vembra-recipe-") as work:
            bindir = os.path.join(work, "bin")
            os.mkdir(bindir)
            os.symlink(binary, os.path.join(bindir, "vembra"))
            env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                       HOME=work)
            run_dir = os.path.join(work, "run")
            os.mkdir(run_dir)
            try:
                expected = harness.rewrite(["vembra"], reply, "expected.msg",
                                           args=OPTIONS.get(argv[2], ()), env=env)
            except (harness.Failure, OSError, subprocess.SubprocessError) as exc:
                tally.fail(f"{argv[2]} on the {what} reply", exc)
                continue
            with open(os.path.join(run_dir, "reply.msg"), "wb") as f:
                f.write(reply)
            try:
                changed = RECIPES[argv[2]](run_dir, env, reply, expected)
                if changed:
                    with open(os.path.join(run_dir, changed), "rb") as f:
                        got = f.read()
                    assert got == expected, (
                        f"{changed} holds other bytes than vembra's rewrite:\n{got!r}\n"
                        f"expected\n{expected!r}")
                left = sorted(os.listdir(run_dir))
                assert left == ["reply.msg"], f"files left behind: {left}"
            except Skip as exc:
                tally.skip(argv[2], exc)
                break
            except AssertionError as exc:
                tally.fail(f"{argv[2]} on the {what} reply", exc)
                continue
            tally.ok(f"{argv[2]} on the {what} reply")
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
