"""The test-control API under /_test/ (only with --test-api) and the faults it queues.

A queued fault applies to the next request whose path matches (any path when none is given):
  {"path": "/v1/transcribe", "delay": 0.5}                  answer late, then normally
  {"status": 503, "detail": "down"}                          answer with that status
  {"status": 200, "json": {...}} / {"status": 200, "body": "x", "content_type": "text/plain"}
  {"hang": true}                                             read the request, never answer
  {"drop": true}                                             close the connection unanswered
"times" (default 1) repeats it. Every request outside /_test/ is recorded for GET /_test/requests,
with its sign-in told only as the account it belongs to (no token is ever handed out).

Every /_test/ request must carry the header X-Test-Secret with the random secret made at start and
written to the file SECRET_FILE in the data folder (readable by its owner only); requests from a
web page (with an Origin header) are refused."""

import asyncio
import hmac
import json
import os
import secrets

from aiohttp import web

from common import STORE, bearer, fail, json_body, loads_bounded

FAULTS = "faults"
SEEN = "seen"
SEEN_MAX = 500
LAST_SCREEN_WORDS = "last_screen_words"  # the last upload's X-Screen-Words header
HANG_SECS = 3600
SECRET = "test_secret"
SECRET_FILE = "test-api.secret"
SECRET_HEADER = "X-Test-Secret"


def take_fault(app, path):
    for fault in app[FAULTS]:
        if fault.get("path") in (None, path):
            fault["times"] = fault.get("times", 1) - 1
            if fault["times"] <= 0:
                app[FAULTS].remove(fault)
            return fault
    return None


def recorded_headers(request):
    """The request's headers, its token replaced by "Bearer" and the account it belongs to."""
    out = {}
    for k, v in request.headers.items():
        if k.lower() == "authorization":
            token = bearer(request)
            user = request.app[STORE].token_user(token) if token else None
            v = "Bearer (account %s)" % (user["id"] if user else "unknown")
        out[k] = v
    return out


@web.middleware
async def guard(request, handler):
    if not request.path.startswith("/_test/"):
        return await handler(request)
    given = request.headers.get(SECRET_HEADER, "")
    if "Origin" in request.headers or not hmac.compare_digest(given.encode(), request.app[SECRET].encode()):
        return fail(403, "the test API wants its secret")
    return await handler(request)


@web.middleware
async def faults(request, handler):
    if request.path.startswith("/_test/"):
        return await handler(request)
    body = await request.read()
    seen = request.app[SEEN]
    seen.append(
        {
            "method": request.method,
            "path": request.path,
            "query": dict(request.query),
            "headers": recorded_headers(request),
            "body_size": len(body),
        }
    )
    del seen[:-SEEN_MAX]
    if request.path == "/v1/transcribe":
        request.app[LAST_SCREEN_WORDS] = request.headers.get("X-Screen-Words")
    fault = take_fault(request.app, request.path)
    if fault is None:
        return await handler(request)
    if fault.get("delay"):
        await asyncio.sleep(float(fault["delay"]))
    if fault.get("hang"):
        await asyncio.sleep(HANG_SECS)
    if fault.get("drop"):
        request.transport.abort()
        raise asyncio.CancelledError()
    if "status" not in fault:
        return await handler(request)
    status = int(fault["status"])
    if "json" in fault:
        return web.json_response(fault["json"], status=status)
    if "body" in fault:
        return web.Response(status=status, body=str(fault["body"]).encode("utf-8"),
                            content_type=fault.get("content_type", "text/plain"))
    return fail(status, fault.get("detail", "server said %d" % status))


async def add_user(request):
    body = await json_body(request)
    if not body or not isinstance(body.get("email"), str) or not isinstance(body.get("password"), str):
        return fail(400, "email and password wanted")
    store = request.app[STORE]
    if store.user_by_email(body["email"]):
        return fail(409, "that address has an account")
    uid = store.create_user(body["email"], body["password"], body.get("name", ""))
    return web.json_response({"user_id": uid})


async def user_action(request):
    body = await json_body(request) or {}
    store = request.app[STORE]
    user = store.user_by_email(str(body.get("email", "")))
    if user is None:
        return fail(404, "no such user")
    action = request.match_info["action"]
    if action == "revoke":
        store.drop_tokens_of(user["id"])
    elif action == "disable":
        store.set_disabled(user["id"], True)
    elif action == "enable":
        store.set_disabled(user["id"], False)
    else:
        return fail(404, "no such action")
    return web.json_response({"ok": True, "user_id": user["id"], "devices": store.devices_of(user["id"])})


async def queue(request):
    body = loads_bounded(await request.text())
    if not isinstance(body, (dict, list)):
        return fail(400, "a fault or a list of faults")
    items = body if isinstance(body, list) else [body]
    request.app[FAULTS].extend(dict(i) for i in items)
    return web.json_response({"queued": len(request.app[FAULTS])})


async def requests_seen(request):
    return web.json_response(request.app[SEEN])


async def screen_words(request):
    """The X-Screen-Words header of the last upload (null when it had none), and its words."""
    raw = request.app.get(LAST_SCREEN_WORDS)
    try:
        words = json.loads(raw) if raw else None
    except ValueError:
        words = None
    return web.json_response({"header": raw, "words": words})


async def reset(request):
    """Forgets the queued faults and the recorded requests; with {"users": true} every account too."""
    body = await json_body(request) or {}
    request.app[FAULTS].clear()
    request.app[SEEN].clear()
    if body.get("users"):
        request.app[STORE].forget_everything()
    return web.json_response({"ok": True})


def write_secret(data_dir):
    """A new random secret in DATA_DIR/test-api.secret, readable by this user only."""
    secret = secrets.token_urlsafe(32)
    path = os.path.join(data_dir, SECRET_FILE)
    if os.path.exists(path):
        os.unlink(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(secret + "\n")
    return secret, path


def setup(app, enabled, data_dir=None):
    app[FAULTS] = []
    app[SEEN] = []
    if not enabled:
        return
    app[SECRET], app[SECRET_FILE] = write_secret(data_dir)
    app.middlewares.append(guard)
    app.middlewares.append(faults)
    app.router.add_post("/_test/users", add_user)
    app.router.add_post("/_test/users/{action}", user_action)
    app.router.add_post("/_test/next", queue)
    app.router.add_get("/_test/requests", requests_seen)
    app.router.add_get("/_test/screen_words", screen_words)
    app.router.add_post("/_test/reset", reset)
