#!/usr/bin/python3
"""keelway-mq stats and top over a store of their own: stats as text, JSON and Prometheus text
(checked by promtool and the Python client); top under a pseudo-terminal draws its screen and
quits on q, and writes plain blocks when its output is a pipe.

Usage: keelway_mq_views_test.py KEELWAY_MQ CHECK_SCRIPT"""
import json
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

TIMEOUT_S = 30


def read_until(fd, wanted, timeout_s=TIMEOUT_S):
    """Reads fd until every text of wanted was seen; returns what was read."""
    seen = b""
    deadline = time.monotonic() + timeout_s
    while not all(w.encode() in seen for w in wanted):
        left = deadline - time.monotonic()
        assert left > 0, "timed out waiting for %r in %r" % (wanted, seen[-2000:])
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 65536)
            assert chunk, "ended before %r: %r" % (wanted, seen[-2000:])
            seen += chunk
    return seen.decode(errors="replace")


def main():
    tool, check_script = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="keelway-views.")
    env = dict(os.environ, KEELWAY_MQ_ROOT=os.path.join(work, "mq"))
    run = lambda *args, **kw: subprocess.run([tool, *args], env=env, capture_output=True, text=True, **kw)
    try:
        assert run("create", "orders").returncode == 0
        for body, priority in (("abc", "5"), ("defg", "3"), ("hi", "3")):
            assert run("send", "orders", "--body", body, "--priority", priority).returncode == 0

        # stats: one line a queue; JSON; Prometheus text; a queue that is not there.
        text = run("stats", "orders")
        assert text.returncode == 0 and "3 messages\t9 bytes" in text.stdout and "by priority 5:1 3:2" in text.stdout, text
        line = json.loads(run("stats", "--json", ".\\private$\\orders").stdout)
        assert line["messages"] == 3 and line["bytes"] == 9 and line["by_priority"][3] == 2, line
        assert line["oldest_age_s"] >= 0 and line["outgoing"] is False, line
        prom = run("stats", "--prometheus")
        path = os.path.join(work, "stats.prom")
        with open(path, "w") as f:
            f.write(prom.stdout)
        subprocess.run(["/usr/bin/python3", check_script, path, "keelway_mq_queue_messages",
                        "keelway_mq_queue_priority_messages"], check=True)
        assert 'keelway_mq_queue_messages{queue="DIRECT=OS:.\\\\private$\\\\orders"} 3' in prom.stdout, prom.stdout
        missing = run("stats", "nosuch")
        assert missing.returncode == 1 and "queue not found" in missing.stderr, missing

        # top on a pseudo-terminal: the alternate screen with the queue, then q.
        pid, master = pty.fork()
        if pid == 0:
            os.execve(tool, [tool, "top"], env)
        screen = read_until(master, ["\x1b[?1049h", "keelway-mq top", "orders", "q quits"])
        assert "\x1b[H" in screen, screen
        os.write(master, b"q")
        tail = read_until(master, ["\x1b[?1049l"])
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, (status, tail)
        os.close(master)

        # top into a pipe: plain blocks, no escapes; q on standard input quits.
        top = subprocess.Popen([tool, "top"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        blocks = read_until(top.stdout.fileno(), ["keelway-mq top", "orders"])
        top.stdin.write(b"q")
        top.stdin.close()
        assert top.wait(timeout=TIMEOUT_S) == 0
        assert "\x1b" not in blocks, blocks
        return 0
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
