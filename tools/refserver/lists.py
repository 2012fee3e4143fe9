"""The account's lists (Dictionary, Rules, Instructions) with their "updated" stamp, and the
long poll that tells a device when its lists or its history changed elsewhere."""

import json
import time

from aiohttp import web

from changes import CHANGES, Changes
from common import STORE, fail, json_body, signed_in

LISTS = ("dictionary", "rules", "instructions")
STAMP_EPS = 0.001
MAX_WAIT = 25
MAX_ENTRIES = 5000


def ensure_tables(db):
    db.executescript(
        """
        CREATE TABLE IF NOT EXISTS lists (
            user_id INTEGER PRIMARY KEY,
            body TEXT NOT NULL,
            updated REAL NOT NULL
        );
        CREATE TABLE IF NOT EXISTS history_rev (
            user_id INTEGER PRIMARY KEY,
            rev INTEGER NOT NULL
        );
        """
    )
    db.commit()


def current(db, user_id):
    row = db.execute("SELECT body, updated FROM lists WHERE user_id = ?", (user_id,)).fetchone()
    out = {name: [] for name in LISTS}
    updated = 0.0
    if row:
        out.update(json.loads(row["body"]))
        updated = row["updated"]
    out["updated"] = updated
    return out


def history_revision(db, user_id):
    row = db.execute("SELECT rev FROM history_rev WHERE user_id = ?", (user_id,)).fetchone()
    return row["rev"] if row else 0


def valid_lists(body):
    for name in ("dictionary", "instructions"):
        value = body.get(name, [])
        if not isinstance(value, list) or len(value) > MAX_ENTRIES or not all(isinstance(v, str) for v in value):
            return False
    rules = body.get("rules", [])
    if not isinstance(rules, list) or len(rules) > MAX_ENTRIES:
        return False
    return all(isinstance(r, dict) and isinstance(r.get("say"), str) and isinstance(r.get("write"), str) for r in rules)


async def get_settings(request):
    user, error = signed_in(request)
    if error:
        return error
    return web.json_response(current(request.app[STORE].db, user["id"]))


async def put_settings(request):
    user, error = signed_in(request)
    if error:
        return error
    body = await json_body(request)
    if body is None or not valid_lists(body) or not isinstance(body.get("base", 0), (int, float)):
        return fail(400, "These lists could not be read.")
    db = request.app[STORE].db
    now = current(db, user["id"])
    if abs(float(body.get("base", 0)) - now["updated"]) >= STAMP_EPS:
        return web.json_response({"current": now}, status=409)
    stamp = max(time.time(), now["updated"] + 1.0)
    stored = {name: body.get(name, []) for name in LISTS}
    db.execute(
        "INSERT INTO lists (user_id, body, updated) VALUES (?, ?, ?) "
        "ON CONFLICT(user_id) DO UPDATE SET body = excluded.body, updated = excluded.updated",
        (user["id"], json.dumps(stored), stamp),
    )
    db.commit()
    request.app[CHANGES].notify(user["id"])
    return web.json_response({"updated": stamp})


def number(text, default):
    try:
        return float(text)
    except (TypeError, ValueError):
        return default


async def get_changes(request):
    user, error = signed_in(request)
    if error:
        return error
    db = request.app[STORE].db
    rev = number(request.query.get("rev"), 0)
    updated = number(request.query.get("updated"), 0)
    wait = max(0.0, min(number(request.query.get("wait"), MAX_WAIT), MAX_WAIT))

    def answer():
        now_rev = history_revision(db, user["id"])
        now_updated = current(db, user["id"])["updated"]
        changed = now_rev > rev or abs(now_updated - updated) > STAMP_EPS
        return {"changed": changed, "rev": now_rev, "updated": now_updated}

    out = answer()
    if not out["changed"] and wait > 0:
        await request.app[CHANGES].wait(user["id"], wait)
        out = answer()
    return web.json_response(out)


def setup(app):
    ensure_tables(app[STORE].db)
    if CHANGES not in app:
        app[CHANGES] = Changes()
    app.router.add_get("/v1/settings", get_settings)
    app.router.add_put("/v1/settings", put_settings)
    app.router.add_get("/v1/changes", get_changes)
