#!/usr/bin/python3
"""Checks a Prometheus text exposition the way its readers take it: promtool's linter
(Debian's prometheus package) and the official Python client's parser (python3-prometheus-client).

Usage: check-prometheus-text.py FILE [FAMILY...]
Exit 0 when both accept FILE and every FAMILY named is in it; prints the families found."""
import subprocess
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    path = sys.argv[1]
    wanted = sys.argv[2:]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lint = subprocess.run(["promtool", "check", "metrics"], input=text, text=True, capture_output=True)
    if lint.returncode != 0:
        print("promtool:", lint.stdout, lint.stderr)
        return 1
    # The parser names a counter family without its _total suffix.
    found = {family.name for family in text_string_to_metric_families(text)}
    print(" ".join(sorted(found)))
    missing = [name for name in wanted if name not in found and name.removesuffix("_total") not in found]
    if missing:
        print("missing:", " ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
