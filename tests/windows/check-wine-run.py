#!/usr/bin/python3
"""Checks one Wine run of keelway-host.exe from the Linux side.

check-wine-run.py delivered RUN TECHNIQUE: every accepted message is in the stand-in's queue file
of its instance once and in order per host thread, with the label "ZAZ_KEELWAY_LIFELINE" (wide
text), application value 51, priority 3, express delivery, no time limits, and a body that is the
payload (technique 0) or inflates to it (technique 2).
check-wine-run.py refused RUN 0: no queue could be opened, each refusal left its error chain, and
the library stopped cleanly.
Both: every error log line ends with CRLF and matches the line pattern of the Linux tests.
"""
import json
import os
import re
import sys
import zlib

LABEL = "ZAZ_KEELWAY_LIFELINE"
TIME = r"\d\d : \d\d : \d\d"
SEVERITY = r"(Very High Severity|High Severity|Normal Severity|Low Severity|Informational\.|Undefined Severity)"
ERROR_LINE = re.compile(TIME + r" \| (Error occured\.|Error code pending\.) \| (\d{1,8})? \| [^|]* \| [^|]* \| "
                        + SEVERITY + r" \| [^\r\n]*")
THREAD_LINE = re.compile(TIME + r" \| \d{1,6} \| [^|]{0,32} \| [^|]+ \|")
PAYLOAD_PREFIX = re.compile(rb"KWH\|t=(\d+)\|n=(\d+)\|")

failures = []
# The run's working directory below RUN (KEELWAY_WINE_WORK_DIR, default "work").
WORK = os.environ.get("KEELWAY_WINE_WORK_DIR", "work")


def fail(text):
    failures.append(text)


def read_queue(path):
    messages = []
    if not os.path.exists(path):
        return messages
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").splitlines():
            fields = dict(item.split("=", 1) for item in line.split(" "))
            messages.append(fields)
    return messages


def check_delivered(run, technique, summary):
    seen = set()
    for entry in summary["instances"]:
        name = entry["queue"].split("\\")[-1].lower()
        messages = read_queue(os.path.join(run, "standin", name + ".msgs"))
        if len(messages) != entry["accepted"]:
            fail(f"{name}: {len(messages)} messages in the queue file, {entry['accepted']} accepted")
        last = {}
        for m in messages:
            label = bytes.fromhex(m.get("label", "")).decode("utf-16-le")
            props = (label, m.get("app"), m.get("priority"), m.get("delivery"), "ttbr" in m, "ttrq" in m)
            if props != (LABEL, "51", "3", "0", False, False):
                fail(f"{name} seq {m.get('seq')}: properties {props}")
            body = bytes.fromhex(m.get("body", ""))
            payload = zlib.decompress(body) if technique == 2 else body
            match = PAYLOAD_PREFIX.match(payload)
            if match is None:
                fail(f"{name} seq {m.get('seq')}: body is no payload of the run")
                continue
            thread, index = int(match.group(1)), int(match.group(2))
            if (thread, index) in seen:
                fail(f"{name}: message {thread}/{index} twice")
            seen.add((thread, index))
            if last.get(thread, -1) >= index:
                fail(f"{name}: message {thread}/{index} after {thread}/{last[thread]}")
            last[thread] = index
    if len(seen) != summary["total"]["accepted"]:
        fail(f"{len(seen)} distinct messages in the queues, {summary['total']['accepted']} accepted")
    if not summary["passed"]:
        fail("keelway-host.exe's own read-back failed: " + "; ".join(summary["problems"]))


def check_refused(run, summary, lines):
    for folder in ("bin", WORK, "standin"):
        if any(n.endswith(".msgs") for n in os.listdir(os.path.join(run, folder))):
            fail(f"queue files in {folder} without a runtime: a planted mqrt.dll was loaded")
    if summary["total"]["delivered"] != 0:
        fail("messages delivered without a runtime")
    errors = [line for line in lines if ERROR_LINE.fullmatch(line)]
    # Each instance's state change to 2 fails from the open of its queue up to the export.
    for needle in ["| CSpecMSMQSendQueue | OpenMSMQueue | Very High Severity | OpenQueue.",
                   "| KEELWAY_API | SetKeelwayState | Very High Severity | SetKeelwayState failed."]:
        count = sum(1 for line in errors if needle in line)
        if count != len(summary["instances"]):
            fail(f"{count} lines with '{needle}', expected {len(summary['instances'])}")
    stdout = open(os.path.join(run, "stdout.txt"), encoding="latin-1").read()
    if "StopKeelway" in stdout or "StopKeelway" in open(os.path.join(run, "stderr.txt"), encoding="latin-1").read():
        fail("StopKeelway failed")


def log_lines(run):
    directory = os.path.join(run, WORK, "ZAZLogs")
    lines = []
    for name in sorted(os.listdir(directory)):
        data = open(os.path.join(directory, name), "rb").read().decode("latin-1")
        if data and not data.endswith("\r\n"):
            fail(f"{name}: last line not ended by CRLF")
        for line in data.split("\r\n")[:-1]:
            if "\n" in line or "\r" in line:
                fail(f"{name}: a line end other than CRLF")
            if not (ERROR_LINE.fullmatch(line) or THREAD_LINE.fullmatch(line)):
                fail(f"{name}: line does not match the pattern: {line!r}")
            lines.append(line)
    return lines


def main():
    mode, run, technique = sys.argv[1], sys.argv[2], int(sys.argv[3])
    summary = json.load(open(os.path.join(run, WORK, "summary.json")))
    lines = log_lines(run)
    stdout = open(os.path.join(run, "stdout.txt"), encoding="latin-1").read()
    if "error log (ZAZLogs\\)" not in stdout:
        fail("the summary does not name the log directory as ZAZLogs\\")
    if mode == "delivered":
        if not any(THREAD_LINE.fullmatch(line) for line in lines):
            fail("no thread line in the error log")  # the send threads log their start and end
        check_delivered(run, technique, summary)
    else:
        check_refused(run, summary, lines)
    for text in failures[:20]:
        print("FAIL:", text)
    print(f"{mode}: {len(failures)} failures, {len(lines)} log lines checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
