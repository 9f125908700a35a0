#!/usr/bin/python3
"""Plays Home Assistant's MQTT side for the gateway's tests.

Connects to the broker with paho-mqtt, subscribes to the topics given, and
writes one JSON line to standard output per event:
  {"ev": "connected", "rc": 0}
  {"ev": "msg", "t": TOPIC, "p": PAYLOAD, "r": RETAIN}
  {"ev": "discovery", "t": TOPIC, "problems": [...], "components": {KEY: PLATFORM}}
The last follows every non-empty device discovery payload, checked for the keys
Home Assistant requires of a device payload and of each entity's platform.
Standard input takes one JSON command a line:
  {"op": "pub", "t": TOPIC, "p": TEXT or "hex": BYTES, "q": 1, "r": false}
  {"op": "sub", "t": PATTERN}
"""
import argparse
import json
import sys
import threading

import paho.mqtt.client as mqtt

# What Home Assistant's MQTT platforms require in a discovery config, beside
# the platform itself and, for an entity, its unique_id.
REQUIRED = {
    "sensor": ["state_topic"],
    "switch": ["command_topic"],
    "number": ["command_topic"],
    "select": ["command_topic", "options"],
    "button": ["command_topic"],
    "text": ["command_topic"],
    "event": ["state_topic", "event_types"],
}
ABBREVIATIONS = {"p": "platform", "uniq_id": "unique_id", "stat_t": "state_topic",
                 "cmd_t": "command_topic", "ops": "options", "evt_typ": "event_types",
                 "dev": "device", "o": "origin", "cmps": "components", "avty": "availability"}

out_lock = threading.Lock()


def emit(event):
    with out_lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


def full(config):
    return {ABBREVIATIONS.get(k, k): v for k, v in config.items()}


def is_topic(value):
    return isinstance(value, str) and value and "+" not in value and "#" not in value


def check_component(key, config, seen_ids):
    problems = []
    platform = config.get("platform")
    if platform not in REQUIRED:
        return [f"{key}: unknown platform {platform!r}"]
    if len(config) == 1:
        return []  # being removed
    uid = config.get("unique_id")
    if not isinstance(uid, str) or not uid:
        problems.append(f"{key}: no unique_id")
    elif uid in seen_ids:
        problems.append(f"{key}: unique_id {uid} used twice")
    seen_ids.add(uid)
    for required in REQUIRED[platform]:
        if required not in config:
            problems.append(f"{key}: {platform} without {required}")
    for name, value in config.items():
        if name.endswith("_topic") and not is_topic(value):
            problems.append(f"{key}: {name} is no topic")
    if platform == "select" and not (isinstance(config.get("options"), list) and config["options"]
                                     and all(isinstance(o, str) for o in config["options"])):
        problems.append(f"{key}: select options must be texts")
    if platform == "event" and not (isinstance(config.get("event_types"), list) and config["event_types"]):
        problems.append(f"{key}: event_types must be a list")
    if platform == "number":
        low, high, step = config.get("min", 1), config.get("max", 100), config.get("step", 1)
        if not (isinstance(low, (int, float)) and isinstance(high, (int, float)) and low <= high):
            problems.append(f"{key}: number min/max")
        if not (isinstance(step, (int, float)) and step > 0):
            problems.append(f"{key}: number step")
    if platform == "text":
        low, high = config.get("min", 0), config.get("max", 255)
        if not (0 <= low <= high <= 255):
            problems.append(f"{key}: text min/max must lie within 0..255")
        if config.get("mode", "text") not in ("text", "password"):
            problems.append(f"{key}: text mode")
    return problems


def check_discovery(text):
    try:
        payload = full(json.loads(text))
    except ValueError as error:
        return [f"not JSON: {error}"], {}
    problems = []
    device = payload.get("device")
    if not isinstance(device, dict) or not (device.get("identifiers") or device.get("ids")
                                            or device.get("connections")):
        problems.append("device without identifiers")
    origin = payload.get("origin")
    if not isinstance(origin, dict) or not origin.get("name"):
        problems.append("origin without name")
    for entry in payload.get("availability", []):
        if not is_topic(entry.get("topic") or entry.get("t")):
            problems.append("availability without topic")
    components = payload.get("components")
    if not isinstance(components, dict) or not components:
        return problems + ["no components"], {}
    seen, platforms = set(), {}
    for key, config in components.items():
        config = full(config)
        problems += check_component(key, config, seen)
        if len(config) > 1:
            platforms[key] = config.get("platform")
    return problems, platforms


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--discovery", default="homeassistant")
    parser.add_argument("--subscribe", action="append", default=[])
    arguments = parser.parse_args()

    client = mqtt.Client(client_id="ha-standin", clean_session=True, protocol=mqtt.MQTTv311)
    client.reconnect_delay_set(min_delay=1, max_delay=2)
    patterns = arguments.subscribe + [arguments.discovery + "/#"]

    def on_connect(c, userdata, flags, rc):
        for pattern in patterns:
            c.subscribe(pattern, qos=1)
        emit({"ev": "connected", "rc": rc})

    def on_message(c, userdata, message):
        text = message.payload.decode("utf-8", errors="replace")
        emit({"ev": "msg", "t": message.topic, "p": text, "r": bool(message.retain)})
        if message.topic.startswith(arguments.discovery + "/device/") and text:
            problems, platforms = check_discovery(text)
            emit({"ev": "discovery", "t": message.topic, "problems": problems, "components": platforms})

    client.on_connect = on_connect
    client.on_message = on_message
    client.connect("127.0.0.1", arguments.port, keepalive=10)
    client.loop_start()
    for line in sys.stdin:
        command = json.loads(line)
        if command["op"] == "pub":
            payload = bytes.fromhex(command["hex"]) if "hex" in command else command.get("p", "").encode()
            client.publish(command["t"], payload, qos=command.get("q", 1), retain=command.get("r", False))
        elif command["op"] == "sub":
            patterns.append(command["t"])
            client.subscribe(command["t"], qos=1)
    client.loop_stop()


if __name__ == "__main__":
    main()
