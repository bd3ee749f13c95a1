#!/usr/bin/python3
# A plain AMQP consumer for the tests (Debian's python3-pika): takes every message of a queue and
# prints one JSON object a line with its body (Base64), properties and headers.
#   wire_consume.py URL QUEUE          take and print every message (the queue must exist)
#   wire_consume.py URL QUEUE take N   the same once at least N are ready (within a minute): a
#                                      quorum queue electing a new leader counts none for a while
#   wire_consume.py URL QUEUE delete   delete the queue (no error when it is missing)
#   wire_consume.py URL QUEUE declare  declare it as the forwarder does (durable, x-max-priority 7)
#   wire_consume.py URL QUEUE publish FILE
#                                      declare it so, then publish (confirmed) one message for each
#                                      JSON line of FILE: "body" (text) or "body_size" (that many
#                                      bytes "x"), and "properties" and "headers" as they are given
import base64
import json
import sys
import time

import pika

url, queue = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else "take"
connection = pika.BlockingConnection(pika.URLParameters(url))
channel = connection.channel()
if mode == "delete":
    channel.queue_delete(queue)
    connection.close()
    sys.exit(0)
if mode == "declare":
    channel.queue_declare(queue, durable=True, arguments={"x-max-priority": 7})
    connection.close()
    sys.exit(0)
if mode == "publish":
    channel.queue_declare(queue, durable=True, arguments={"x-max-priority": 7})
    channel.confirm_delivery()
    with open(sys.argv[4]) as spec:
        for line in spec:
            m = json.loads(line)
            body = m["body"].encode() if "body" in m else b"x" * m["body_size"]
            props = pika.BasicProperties(delivery_mode=2, headers=m.get("headers"), **m.get("properties", {}))
            channel.basic_publish("", queue, body, props, mandatory=True)
    connection.close()
    sys.exit(0)
# The messages ready now, taken through a consumer with a prefetch window (one basic.get a
# message is slow for tens of thousands of them).
at_least = int(sys.argv[4]) if mode == "take" and len(sys.argv) > 4 else 0
deadline = time.monotonic() + 60
while True:
    try:
        ready = channel.queue_declare(queue, passive=True).method.message_count
    except pika.exceptions.ChannelClosedByBroker:
        # Refused while the queue has no leader: the broker closed the channel.
        ready = -1
        channel = connection.channel()
    if ready >= at_least or time.monotonic() > deadline:
        break
    time.sleep(0.2)
if ready < 0:
    sys.exit("wire_consume.py: the queue could not be looked at")
channel.basic_qos(prefetch_count=1000)
taken = 0
for method, props, body in channel.consume(queue, inactivity_timeout=30) if ready > 0 else []:
    if method is None:
        sys.exit("wire_consume.py: %d of %d messages came" % (taken, ready))
    headers = {k: (v.decode("utf-8", "replace") if isinstance(v, bytes) else v)
               for k, v in (props.headers or {}).items()}
    print(json.dumps({
        "body": base64.b64encode(body).decode("ascii"),
        "message_id": props.message_id,
        "priority": props.priority,
        "delivery_mode": props.delivery_mode,
        "timestamp": props.timestamp,
        "expiration": props.expiration,
        "redelivered": method.redelivered,
        "headers": headers,
    }, sort_keys=True))
    channel.basic_ack(method.delivery_tag)
    taken += 1
    if taken == ready:
        break
connection.close()
