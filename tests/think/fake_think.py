#!/usr/bin/python3
"""A stand-in for ambrel-think: FAKE_THINK=echo gives back the last message with a capital and a full
stop; =reply answers every chat with a reply to it, =slow takes ten seconds, =die exits at once."""
import json
import os
import sys
import time

mode = os.environ.get("FAKE_THINK", "echo")
print(json.dumps({"ready": True}), flush=True)
for line in sys.stdin:
    if mode == "die":
        sys.exit(3)
    if mode == "slow":
        time.sleep(10)
    last = json.loads(line)["messages"][-1]["content"]
    text = last[:1].upper() + last[1:] + "." if mode == "echo" else "Sure! Here is your text, all cleaned up for you."
    print(json.dumps({"ok": True, "text": text, "tokens": [],
                      "ms": 5, "stopped": True, "timed_out": False}), flush=True)
