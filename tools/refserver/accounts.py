"""Sign-in, sign-out, the account's name and deleting the account."""

import time

from aiohttp import web

from common import FORGET, STORE, bearer, fail, json_body, signed_in

MAX_FAILED = 5        # wrong passwords for one account from one address ...
FAILED_WINDOW = 900.0  # ... within this many seconds, after which each try waits longer
BACKOFF_BASE = 2.0    # seconds to wait after the fifth failure, doubling with each further one
BACKOFF_MAX = 300.0
ADDRESS_MAX = 50      # failures from one address over all accounts within FAILED_WINDOW ...
SPRAY_FAILED = 1      # ... after which a pair backs off from its first failure on
NAME_MAX = 60


class Tries:
    """Failed sign-ins per (account, address), with a back-off that grows for the pair rather than
    a lock-out: a stranger elsewhere cannot lock the owner out, and an address that failed on many
    accounts (trying one password on each) backs off on each after one failure. An account with no
    failure from an address is never held up, however many other accounts failed there: on loopback
    every user shares the one address."""

    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self.failed = {}   # (email, address) -> times
        self.by_address = {}  # address -> times

    def _recent(self, table, key):
        now = self.clock()
        recent = [t for t in table.get(key, []) if now - t < FAILED_WINDOW]
        if recent:
            table[key] = recent
        else:
            table.pop(key, None)
        return recent

    def wait_for(self, email, address):
        """Seconds until the next try is heard (0: now)."""
        now = self.clock()
        recent = self._recent(self.failed, (email, address))
        free = SPRAY_FAILED if len(self._recent(self.by_address, address)) >= ADDRESS_MAX else MAX_FAILED
        if not recent or len(recent) < free:
            return 0.0
        wait = min(BACKOFF_BASE * 2 ** (len(recent) - free), BACKOFF_MAX)
        return max(0.0, recent[-1] + wait - now)

    def note_failure(self, email, address):
        now = self.clock()
        self.failed.setdefault((email, address), []).append(now)
        self.by_address.setdefault(address, []).append(now)

    def note_success(self, email, address):
        self.failed.pop((email, address), None)


def too_many(wait):
    return fail(429, "Too many tries. Wait %d seconds and try again." % max(1, int(wait + 0.999)))


TRIES = "tries"


async def login(request):
    body = await json_body(request)
    if body is None or not isinstance(body.get("email"), str) or not isinstance(body.get("password"), str):
        return fail(400, "Enter your e-mail address and password.")
    store = request.app[STORE]
    tries = request.app[TRIES]
    email = body["email"].strip().lower()
    address = request.remote or ""
    wait = tries.wait_for(email, address)
    if wait > 0:
        return too_many(wait)
    user = store.user_by_email(email)
    # An unknown address costs the same password hash as a wrong password: the answer's time
    # does not tell which addresses have an account.
    if not store.check_password(user, body["password"]):
        tries.note_failure(email, address)
        return fail(401, "Wrong e-mail address or password.")
    tries.note_success(email, address)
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
    address = request.remote or ""
    wait = tries.wait_for(user["email"], address)
    if wait > 0:
        return too_many(wait)
    if not isinstance(password, str) or not store.check_password(user, password):
        tries.note_failure(user["email"], address)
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
