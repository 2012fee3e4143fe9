"""Wakes the long polls of an account when its lists or its history change."""

import asyncio

CHANGES = "changes"


class Changes:
    def __init__(self):
        self.waiters = {}

    def notify(self, user_id):
        for event in self.waiters.pop(user_id, []):
            event.set()

    async def wait(self, user_id, secs):
        event = asyncio.Event()
        self.waiters.setdefault(user_id, []).append(event)
        try:
            await asyncio.wait_for(event.wait(), timeout=secs)
        except asyncio.TimeoutError:
            pass
        finally:
            waiting = self.waiters.get(user_id, [])
            if event in waiting:
                waiting.remove(event)
