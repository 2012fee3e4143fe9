"""Sign-in, sign-out, the account's name and deleting the account."""

import time

from aiohttp import web

from common import FORGET, STORE, bearer, fail, json_body, signed_in

MAX_FAILED = 5        # wrong passwords per address ...
FAILED_WINDOW = 60.0  # ... within this many seconds before sign-in answers 429
NAME_MAX = 60


class Tries:
    def __init__(self):
        self.failed = {}

    def too_many(self, email):
        now = time.monotonic()
        recent = [t for t in self.failed.get(email, []) if now - t < FAILED_WINDOW]
        self.failed[email] = recent
        return len(recent) >= MAX_FAILED

    def note_failure(self, email):
        self.failed.setdefault(email, []).append(time.monotonic())


TRIES = "tries"


async def login(request):
    body = await json_body(request)
    if body is None or not isinstance(body.get("email"), str) or not isinstance(body.get("password"), str):
        return fail(400, "Enter your e-mail address and password.")
    store = request.app[STORE]
    tries = request.app[TRIES]
    email = body["email"].strip().lower()
    if tries.too_many(email):
        return fail(429, "Too many tries. Wait a minute and try again.")
    user = store.user_by_email(email)
    if user is None or not store.check_password(user, body["password"]):
        tries.note_failure(email)
        return fail(401, "Wrong e-mail address or password.")
    if user["disabled"]:
        return fail(403, "This account is switched off.")
    token = store.new_token(user["id"], str(body.get("device", ""))[:80], str(body.get("device_id", ""))[:64])
    return web.json_response({"token": token, "user_id": user["id"], "email": user["email"]})


async def logout(request):
    token = bearer(request)
    if token:
        request.app[STORE].drop_token(token)
    return web.json_response({"ok": True})


async def me(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    return web.json_response({"user_id": user["id"], "email": user["email"], "name": user["name"]})


async def set_name(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    body = await json_body(request)
    name = body.get("name") if body else None
    if not isinstance(name, str) or not name.strip():
        return fail(400, "Enter a name.")
    name = " ".join(name.split())
    if len(name) > NAME_MAX:
        return fail(400, f"A name can have at most {NAME_MAX} characters.")
    request.app[STORE].set_name(user["id"], name)
    return web.json_response({"name": name})


async def delete_account(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    body = await json_body(request)
    password = body.get("password") if body else None
    store = request.app[STORE]
    tries = request.app[TRIES]
    if tries.too_many(user["email"]):
        return fail(429, "Too many tries. Wait a minute and try again.")
    if not isinstance(password, str) or not store.check_password(user, password):
        tries.note_failure(user["email"])
        return fail(401, "Wrong password.")
    for forget in request.app.get(FORGET, []):
        forget(store.db, user["id"])
    store.delete_user(user["id"])
    return web.json_response({"ok": True})


def setup(app):
    app[TRIES] = Tries()
    if FORGET not in app:
        app[FORGET] = []
    app.router.add_post("/v1/login", login)
    app.router.add_post("/v1/logout", logout)
    app.router.add_get("/v1/me", me)
    app.router.add_post("/v1/me/name", set_name)
    app.router.add_post("/v1/account/delete", delete_account)
