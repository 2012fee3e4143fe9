"""Helpers every area of the reference server shares: JSON errors and the signed-in account."""

import json
import math
import re

from aiohttp import web

STORE = "store"
FORGET = "forget"  # callables (db, user_id) run when an account is deleted


class ErrorAnswer(web.Response):
    """An error answer that is true in a test: aiohttp's answers are mappings, and an empty one is
    false, so `if error:` would let a failed check through."""

    def __bool__(self):
        return True


def fail(status, detail):
    return ErrorAnswer(status=status, text=json.dumps({"detail": detail}), content_type="application/json")


def bearer(request):
    auth = request.headers.get("Authorization", "")
    return auth[len("Bearer "):].strip() if auth.startswith("Bearer ") else ""


def signed_in(request):
    """The account of the request's token, or an error answer: 401 for no or an unknown token,
    403 for an account that was switched off."""
    store = request.app[STORE]
    token = bearer(request)
    user = store.token_user(token) if token else None
    if user is None:
        return None, fail(401, "Your sign-in has run out. Sign in again.")
    if user["disabled"]:
        return None, fail(403, "This account is switched off.")
    return user, None


def _refuse_constant(name):
    raise ValueError("not JSON: " + name)


def _plain(value):
    """True when every number is finite and every text is valid Unicode: what the database and
    the answers can hold (1e999, NaN and a lone surrogate cannot)."""
    if isinstance(value, float):
        return math.isfinite(value)
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return False
        return True
    if isinstance(value, dict):
        return all(_plain(k) and _plain(v) for k, v in value.items())
    if isinstance(value, list):
        return all(_plain(v) for v in value)
    return True


MAX_DEPTH = 64  # nothing the program sends nests deeper


_TOKENS = re.compile(r'\\.|["\[\]{}]', re.S)


def too_deep(text, limit=MAX_DEPTH):
    """True when the JSON text nests arrays and objects deeper than `limit` (strings are skipped)."""
    depth = 0
    in_string = False
    for m in _TOKENS.finditer(text):
        t = m.group()
        if t == '"':
            in_string = not in_string
        elif in_string or t[0] == "\\":
            continue
        elif t in "[{":
            depth += 1
            if depth > limit:
                return True
        else:
            depth -= 1
    return False


def loads_bounded(text):
    """The parsed JSON text, or None: not JSON, nested too deep, or holding what cannot be stored."""
    try:
        if too_deep(text):
            return None
        value = json.loads(text, parse_constant=_refuse_constant)
        return value if _plain(value) else None
    except Exception:  # not JSON, not UTF-8, a recursion limit reached all the same
        return None


async def json_body(request):
    try:
        text = await request.text()
    except Exception:  # not UTF-8
        return None
    body = loads_bounded(text)
    return body if isinstance(body, dict) else None
