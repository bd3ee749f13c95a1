#!/usr/bin/python3
"""A real Prometheus server (Debian's prometheus, on 127.0.0.1 with a data directory of its own)
scrapes `keelway-mq forward --metrics` and node_exporter's textfile collector reading the
keelway.prom that the library wrote during a keelway-host run; its query API must then return
keelway_forward_confirmed_total and keelway_messages_delivered_total above 0. The served
/metrics must also pass promtool and the Python client's parser.

Usage: prometheus_scrape_test.py KEELWAY_MQ KEELWAY_HOST LIBRARY CHECK_SCRIPT
Needs KEELWAY_TEST_BROKER_URL (the run's test broker): without it the test is skipped (exit 77),
or fails when CI=true."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
TIMEOUT_S = 90


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, timeout_s=TIMEOUT_S):
    """Polls condition every 100 ms until it holds; fails after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as response:
            return response.read().decode()
    except OSError:
        return None


def query(port, expression):
    """The value of a Prometheus instant query with one result, or None."""
    text = get("http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expression})))
    if text is None:
        return None
    result = json.loads(text)["data"]["result"]
    return float(result[0]["value"][1]) if result else None


def main():
    mq_tool, host_tool, library, check_script = sys.argv[1:5]
    broker = os.environ.get("KEELWAY_TEST_BROKER_URL", "")
    if not broker:
        print("no test broker: KEELWAY_TEST_BROKER_URL is unset")
        return 1 if os.environ.get("CI") == "true" else SKIP
    work = tempfile.mkdtemp(prefix="keelway-scrape.")
    store = os.path.join(work, "mq")
    textfiles = os.path.join(work, "textfiles")
    os.makedirs(store)
    os.makedirs(textfiles)
    env = dict(os.environ, KEELWAY_MQ_ROOT=store)
    children = []

    def start(argv, name, **kwargs):
        log = open(os.path.join(work, name + ".log"), "w")
        child = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env, **kwargs)
        children.append(child)
        return child

    try:
        # The library's statistics of a host run, in keelway.prom.
        run = subprocess.run([host_tool, "--library", library, "-w", os.path.join(work, "host"), "-n", "200",
                              "--progress", "none"], env=dict(env, KEELWAY_STATS_INTERVAL_MS="50",
                                                              KEELWAY_STATS_PROMETHEUS_DIR=textfiles),
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stdout + run.stderr
        assert os.path.exists(os.path.join(textfiles, "keelway.prom"))

        # Messages for a made-up machine wait in its outgoing queue until the map names a broker.
        for i in range(20):
            subprocess.run([mq_tool, "send", "DIRECT=TCP:10.0.0.5\\private$\\scraped", "--body", "m%d" % i],
                           env=env, check=True)
        with open(os.path.join(store, "brokers.conf"), "w") as f:
            f.write("10.0.0.5 %s\n" % broker)
        os.chmod(os.path.join(store, "brokers.conf"), 0o600)
        forward = start([mq_tool, "forward", "--metrics", "127.0.0.1:0"], "forward")
        forward_log = os.path.join(work, "forward.log")

        def metrics_port():
            with open(forward_log) as f:
                for line in f:
                    if "metrics on http://127.0.0.1:" in line:
                        return int(line.rsplit(":", 1)[1].split("/")[0])
            return None
        forward_port = wait_for(metrics_port, "forward --metrics to listen")
        # The queues' series appear once the forward command has started their forwarders.
        def served_with_queues():
            text = get("http://127.0.0.1:%d/metrics" % forward_port)
            return text if text is not None and "keelway_forward_confirmed_total{" in text else None
        served = wait_for(served_with_queues, "/metrics with the outgoing queue's series")
        served_file = os.path.join(work, "served.txt")
        with open(served_file, "w") as f:
            f.write(served)
        subprocess.run(["/usr/bin/python3", check_script, served_file, "keelway_forward_confirmed_total",
                        "keelway_outgoing_queue_messages"], check=True)

        node_port = free_port()
        start(["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % node_port,
               "--collector.disable-defaults", "--collector.textfile",
               "--collector.textfile.directory=" + textfiles], "node-exporter")
        prometheus_port = free_port()
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                    "  - job_name: keelway-forward\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n"
                    "  - job_name: keelway-library\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % (forward_port, node_port))
        start(["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(work, "data"),
               "--web.listen-address=127.0.0.1:%d" % prometheus_port], "prometheus")

        confirmed = wait_for(lambda: (query(prometheus_port, "sum(keelway_forward_confirmed_total)") or 0) > 0 and
                             query(prometheus_port, "sum(keelway_forward_confirmed_total)"),
                             "keelway_forward_confirmed_total above 0")
        delivered = wait_for(lambda: (query(prometheus_port, "sum(keelway_messages_delivered_total)") or 0) > 0 and
                             query(prometheus_port, "sum(keelway_messages_delivered_total)"),
                             "keelway_messages_delivered_total above 0")
        print("confirmed %g, delivered %g" % (confirmed, delivered))
        assert confirmed == 20, confirmed
        assert delivered == 200, delivered
        return 0
    finally:
        for child in reversed(children):
            child.send_signal(signal.SIGTERM)
        for child in children:
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        for name in ("forward", "node-exporter", "prometheus"):
            path = os.path.join(work, name + ".log")
            if os.path.exists(path) and sys.exc_info()[0] is not None:
                print("---", name, "---")
                print(open(path).read()[-3000:])
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
