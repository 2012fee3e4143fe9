"""Meetings: start, list, search, read, ask, rename a speaker, retitle, end, delete, export, and the
live socket /v1/meeting/{id}/live that turns the streamed stereo audio into transcript lines per
channel (left: the person, "You"; right: the others) with the recognizer /v1/transcribe uses.
Every query is scoped to the token's account."""

import array
import asyncio
import datetime
import io
import json
import os
import secrets
import struct
import sys
import time

from aiohttp import WSMsgType, web

import meetings_export
import meetings_text
import recognizer
import transcribe
from common import STORE, fail, json_body, signed_in

RATE = 16000
FRAME_BYTES = 4  # two 16-bit samples, left then right
SOUND = 0.02 * 32768  # a chunk whose peak is above this holds sound
SILENT_CHUNKS = 6  # 600 ms of quiet ends a spoken piece
PIECE_MAX = 150  # chunks: a piece is cut after 15 s
PARTIAL_EVERY = 10  # chunks between partial lines
TITLE_MAX = 200
NAME_MAX = 200
QUESTION_MAX = 2000
SEARCH_MAX = 200
ABANDON_SECS = 600  # an open meeting without its socket for this long is ended at the next list
DRAIN_SECS = 3.0
SAVE_SECS = 5.0  # the received length is written to the database this often while audio flows  # at shutdown: how long a live socket gets to hand in what it sent
LIVE = "meeting_live"
ANOTHER = "Another meeting is being recorded on this account."
ENDED = "This meeting has ended."
CHANNELS = (("me", "You", "me"), ("s1", "Speaker 1", "them"))  # (speaker key, name, partial side)


def utc_now():
    return datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M:%S")


def setup_tables(db):
    db.executescript(
        """
        CREATE TABLE IF NOT EXISTS meetings (
            id TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL,
            title TEXT NOT NULL DEFAULT '',
            app TEXT NOT NULL DEFAULT '',
            started TEXT NOT NULL,
            frames INTEGER NOT NULL DEFAULT 0,
            ended INTEGER NOT NULL DEFAULT 0,
            notes TEXT NOT NULL DEFAULT '',
            touched REAL NOT NULL DEFAULT 0
        );
        CREATE TABLE IF NOT EXISTS meeting_lines (
            meeting_id TEXT NOT NULL,
            id INTEGER NOT NULL,
            who TEXT NOT NULL,
            name TEXT NOT NULL DEFAULT '',
            at REAL NOT NULL,
            text TEXT NOT NULL,
            PRIMARY KEY (meeting_id, id)
        );
        CREATE TABLE IF NOT EXISTS meeting_chat (
            n INTEGER PRIMARY KEY AUTOINCREMENT,
            meeting_id TEXT NOT NULL,
            role TEXT NOT NULL,
            text TEXT NOT NULL,
            ts TEXT NOT NULL
        );
        """
    )
    db.commit()


def audio_path(app, meeting_id):
    return os.path.join(app["meetings_dir"], meeting_id + ".pcm")


def row_of(db, user_id, meeting_id):
    return db.execute("SELECT * FROM meetings WHERE id = ? AND user_id = ?", (meeting_id, user_id)).fetchone()


def meetings_of(db, user_id):
    """The account's meetings, newest first (the list and the search show them in this order)."""
    return db.execute("SELECT * FROM meetings WHERE user_id = ? ORDER BY started DESC, rowid DESC",
                      (user_id,)).fetchall()


def lines_of(db, meeting_id, after=0):
    rows = db.execute("SELECT id, who, name, at, text FROM meeting_lines WHERE meeting_id = ? AND id > ? ORDER BY id",
                      (meeting_id, after)).fetchall()
    return [dict(r) for r in rows]


def chat_of(db, meeting_id):
    rows = db.execute("SELECT role, text, ts FROM meeting_chat WHERE meeting_id = ? ORDER BY n", (meeting_id,))
    return [dict(r) for r in rows.fetchall()]


def summary(row):
    return {"id": row["id"], "title": row["title"], "app": row["app"], "started": row["started"],
            "secs": round(row["frames"] / float(RATE), 1), "ended": bool(row["ended"])}


def record(db, row, after=0):
    out = summary(row)
    out.update({"notes": row["notes"], "lines": lines_of(db, row["id"], after), "chat": chat_of(db, row["id"]),
                "tidying": False})
    return out


def meeting_for(request):
    """(user, meeting row) of the request, or (None, error answer)."""
    user, error = signed_in(request)
    if error is not None:
        return None, error
    row = row_of(request.app[STORE].db, user["id"], request.match_info["id"])
    if row is None:
        return None, fail(404, "There is no such meeting.")
    return user, row


def finish(db, row):
    """Ends a meeting and writes its notes; the notes."""
    lines = lines_of(db, row["id"])
    notes = meetings_text.write_notes(row["app"], row["frames"] / float(RATE), lines, chat_of(db, row["id"]))
    db.execute("UPDATE meetings SET ended = 1, notes = ? WHERE id = ?", (notes, row["id"]))
    db.commit()
    return notes


# The HTTP side.

async def start(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    body = await json_body(request) or {}
    app_name = body.get("app", "")
    if not isinstance(app_name, str):
        return fail(400, "The app must be a text.")
    if any(live.user_id == user["id"] and live.open for live in request.app[LIVE].values()):
        return fail(409, ANOTHER)
    meeting_id = secrets.token_hex(12)
    db = request.app[STORE].db
    db.execute("INSERT INTO meetings (id, user_id, app, started, touched) VALUES (?, ?, ?, ?, ?)",
               (meeting_id, user["id"], app_name.strip()[:TITLE_MAX], utc_now(), time.time()))
    db.commit()
    return web.json_response({"id": meeting_id})


def abandon(app, user_id, keep):
    db = app[STORE].db
    rows = db.execute("SELECT * FROM meetings WHERE user_id = ? AND ended = 0", (user_id,)).fetchall()
    for row in rows:
        if row["id"] == keep or row["id"] in app[LIVE] or time.time() - row["touched"] < ABANDON_SECS:
            continue
        finish(db, row)


async def list_meetings(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    abandon(request.app, user["id"], request.query.get("live", ""))
    rows = meetings_of(request.app[STORE].db, user["id"])
    return web.json_response({"meetings": [summary(r) for r in rows]})


async def search(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    body = await json_body(request) or {}
    q = body.get("q", "")
    if not isinstance(q, str):
        return fail(400, "The search must be a text.")
    q = q.strip().lower()[:SEARCH_MAX]
    db = request.app[STORE].db
    found = []
    for row in meetings_of(db, user["id"]):
        texts = [row["title"], row["notes"]] + [l["text"] for l in lines_of(db, row["id"])]
        texts += [c["text"] for c in chat_of(db, row["id"])]
        if not q or any(q in (t or "").lower() for t in texts):
            found.append(summary(row))
    return web.json_response({"meetings": found})


async def read(request):
    user, row = meeting_for(request)
    if user is None:
        return row
    try:
        after = int(request.query.get("after", "0"))
    except ValueError:
        return fail(400, "after must be a whole number.")
    return web.json_response(record(request.app[STORE].db, row, after))


async def ask(request):
    user, row = meeting_for(request)
    if user is None:
        return row
    body = await json_body(request) or {}
    question = body.get("question", "")
    if not isinstance(question, str) or not question.strip():
        return fail(400, "Ask a question first.")
    question = question.strip()[:QUESTION_MAX]
    db = request.app[STORE].db
    text = meetings_text.answer(question, lines_of(db, row["id"]))
    now = utc_now()
    db.execute("INSERT INTO meeting_chat (meeting_id, role, text, ts) VALUES (?, 'me', ?, ?)", (row["id"], question, now))
    db.execute("INSERT INTO meeting_chat (meeting_id, role, text, ts) VALUES (?, 'ai', ?, ?)", (row["id"], text, now))
    db.commit()
    return web.json_response({"answer": text})


async def speaker(request):
    user, row = meeting_for(request)
    if user is None:
        return row
    body = await json_body(request) or {}
    who, name = body.get("who"), body.get("name")
    if not isinstance(who, str) or not who or not isinstance(name, str) or not name.strip():
        return fail(400, "Give the speaker a name.")
    name = " ".join(name.split())[:NAME_MAX]
    db = request.app[STORE].db
    keys = db.execute("SELECT DISTINCT who, name FROM meeting_lines WHERE meeting_id = ?", (row["id"],)).fetchall()
    if who not in [k["who"] for k in keys]:
        return fail(404, "There is no such speaker in this meeting.")
    same = [k["who"] for k in keys if k["who"] != who and (k["name"] or "").lower() == name.lower()]
    if same:  # the name belongs to another speaker: they are one person
        db.execute("UPDATE meeting_lines SET who = ?, name = ? WHERE meeting_id = ? AND who = ?",
                   (same[0], name, row["id"], who))
        who = same[0]
    else:
        db.execute("UPDATE meeting_lines SET name = ? WHERE meeting_id = ? AND who = ?", (name, row["id"], who))
    db.commit()
    live = request.app[LIVE].get(row["id"])
    if live is not None:
        live.names[who] = name
    return web.json_response({"who": who})


async def title(request):
    user, row = meeting_for(request)
    if user is None:
        return row
    body = await json_body(request) or {}
    text = body.get("title", "")
    if not isinstance(text, str):
        return fail(400, "The title must be a text.")
    text = " ".join(text.split())[:TITLE_MAX]
    db = request.app[STORE].db
    db.execute("UPDATE meetings SET title = ? WHERE id = ?", (text, row["id"]))
    db.commit()
    return web.json_response({"title": text})


async def end(request):
    user, row = meeting_for(request)
    if user is None:
        return row
    live = request.app[LIVE].get(row["id"])
    if live is not None:
        await live.flush()
    db = request.app[STORE].db
    row = row_of(db, user["id"], row["id"])
    notes = row["notes"] if row["ended"] else finish(db, row)
    return web.json_response({"notes": notes})


async def delete(request):
    user, row = meeting_for(request)
    if user is None:
        return row
    live = request.app[LIVE].get(row["id"])
    if live is not None:
        await live.ws.close()
    forget_meeting(request.app, row["id"])
    return web.json_response({"ok": True})


def forget_meeting(app, meeting_id):
    db = app[STORE].db
    db.execute("DELETE FROM meeting_lines WHERE meeting_id = ?", (meeting_id,))
    db.execute("DELETE FROM meeting_chat WHERE meeting_id = ?", (meeting_id,))
    db.execute("DELETE FROM meetings WHERE id = ?", (meeting_id,))
    db.commit()
    try:
        os.remove(audio_path(app, meeting_id))
    except OSError:
        pass


async def export(request):
    user, row = meeting_for(request)
    if user is None:
        return row
    fmt = request.query.get("format", "")
    if fmt not in ("docx", "pdf"):
        return fail(400, "Export as docx or pdf.")
    try:
        tz = int(request.query.get("tz", "0"))
    except ValueError:
        return fail(400, "tz must be a whole number of minutes.")
    lines = lines_of(request.app[STORE].db, row["id"])
    loop = asyncio.get_running_loop()
    data, ctype = await loop.run_in_executor(None, meetings_export.export, dict(row) | summary(row), lines, fmt, tz)
    return web.Response(body=data, content_type=ctype)


# The live socket.

def wav_of(samples):
    data = samples.tobytes() if sys.byteorder == "little" else _swapped(samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def _swapped(samples):
    copy = array.array("h", samples)
    copy.byteswap()
    return copy.tobytes()


async def heard(samples):
    """The words of one channel's piece through the recognizer /v1/transcribe uses; None when it failed."""
    try:
        text, _ = await asyncio.get_running_loop().run_in_executor(None, transcribe.hear, wav_of(samples), "audio/wav")
        return text
    except Exception as e:  # a slow or failed engine loses this piece's words, never the meeting
        print("meetings: hearing failed: %s" % type(e).__name__, file=sys.stderr, flush=True)
        return None


class Piece:
    """One channel's spoken piece in the making."""

    def __init__(self):
        self.samples = None
        self.start = 0
        self.quiet = 0
        self.chunks = 0


class Live:
    """One meeting's open socket: its audio file, a piece per channel, and the lines it makes."""

    def __init__(self, app, ws, row):
        self.app, self.ws, self.id, self.user_id = app, ws, row["id"], row["user_id"]
        self.frames = row["frames"]
        self.open = True
        self.names = {}
        for line in lines_of(app[STORE].db, self.id):
            self.names[line["who"]] = line["name"]
        self.pieces = [Piece(), Piece()]
        self.pending = set()
        self.partial_busy = [False, False]
        self.rest = b""
        self.touched = 0.0
        self.file = None

    def save(self):
        """The length received so far, and that the meeting is alive, into the database."""
        self.touched = time.time()
        db = self.app[STORE].db
        db.execute("UPDATE meetings SET frames = ?, touched = ? WHERE id = ?", (self.frames, self.touched, self.id))
        db.commit()

    def close_file(self):
        if self.file is not None:
            self.file.close()
            self.file = None

    def send(self, message):
        if not self.ws.closed:
            task = asyncio.ensure_future(self.ws.send_str(json.dumps(message)))
            task.add_done_callback(lambda t: t.exception() if not t.cancelled() else None)

    def audio(self, data):
        data = self.rest + data
        whole = len(data) // FRAME_BYTES * FRAME_BYTES
        data, self.rest = data[:whole], data[whole:]
        if not data:
            return
        if self.file is None:
            self.file = open(audio_path(self.app, self.id), "ab")
        self.file.write(data)
        self.file.flush()
        samples = array.array("h")
        samples.frombytes(data)
        if sys.byteorder != "little":
            samples.byteswap()
        at_frame = self.frames
        self.frames += len(samples) // 2
        if time.time() - self.touched > SAVE_SECS:
            self.save()
        for side in (0, 1):
            self.hear_side(side, samples[side::2], at_frame)

    def hear_side(self, side, samples, at_frame):
        piece = self.pieces[side]
        loud = max(max(samples), -min(samples)) > SOUND if samples else False
        if piece.samples is None:
            if not loud:
                return
            piece.samples, piece.start, piece.quiet, piece.chunks = array.array("h"), at_frame, 0, 0
        piece.samples.extend(samples)
        piece.chunks += 1
        piece.quiet = 0 if loud else piece.quiet + 1
        if piece.quiet >= SILENT_CHUNKS or piece.chunks >= PIECE_MAX:
            self.close_piece(side)
        elif piece.chunks % PARTIAL_EVERY == 0 and not self.partial_busy[side]:
            self.partial_busy[side] = True
            self.track(self.partial(side, array.array("h", piece.samples)))

    def track(self, coro):
        task = asyncio.ensure_future(coro)
        self.pending.add(task)
        task.add_done_callback(self.pending.discard)

    def close_piece(self, side):
        piece = self.pieces[side]
        self.pieces[side] = Piece()
        if piece.samples is not None and piece.samples:
            self.track(self.line(side, piece.samples, piece.start / float(RATE)))

    async def partial(self, side, samples):
        try:
            # A partial line is a preview: it never makes a finished line wait for the recognizer.
            if recognizer.active() and recognizer.current().busy():
                return
            text = await heard(samples)
            if text is not None and self.pieces[side].samples is not None:
                self.send({"type": "partial", "who": CHANNELS[side][2], "text": text})
        finally:
            self.partial_busy[side] = False

    async def line(self, side, samples, at):
        text = await heard(samples)
        self.send({"type": "partial", "who": CHANNELS[side][2], "text": ""})
        if not text:
            return
        who, default_name = CHANNELS[side][0], CHANNELS[side][1]
        name = self.names.get(who) or default_name
        db = self.app[STORE].db
        if row_of(db, self.user_id, self.id) is None:
            return
        n = db.execute("SELECT COALESCE(MAX(id), 0) + 1 FROM meeting_lines WHERE meeting_id = ?", (self.id,)).fetchone()[0]
        db.execute("INSERT INTO meeting_lines (meeting_id, id, who, name, at, text) VALUES (?, ?, ?, ?, ?, ?)",
                   (self.id, n, who, name, round(at, 2), text))
        db.commit()
        self.send({"type": "line", "id": n, "who": who, "name": name, "at": round(at, 2), "text": text})
        lines = lines_of(db, self.id)
        row = row_of(db, self.user_id, self.id)
        self.send({"type": "notes", "text": meetings_text.write_notes(row["app"], self.frames / float(RATE), lines,
                                                                      chat_of(db, self.id))})

    async def flush(self):
        """Every open piece made into its line, and every line under way finished."""
        self.save()
        for side in (0, 1):
            self.close_piece(side)
        while self.pending:
            await asyncio.gather(*list(self.pending), return_exceptions=True)


async def live(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    db = request.app[STORE].db
    row = row_of(db, user["id"], request.match_info["id"])
    if row is None:
        return fail(404, "There is no such meeting.")
    ws = web.WebSocketResponse(max_msg_size=1024 * 1024, heartbeat=None)
    await ws.prepare(request)
    lives = request.app[LIVE]
    if row["ended"]:
        await ws.send_str(json.dumps({"type": "error", "message": ENDED}))
        await ws.close()
        return ws
    others = [l for l in lives.values() if l.user_id == user["id"] and l.id != row["id"] and l.open]
    if others:
        await ws.send_str(json.dumps({"type": "error", "message": ANOTHER}))
        await ws.close()
        return ws
    old = lives.get(row["id"])
    if old is not None:  # a reconnect before the old connection was noticed as gone
        await old.flush()
        old.open = False
        await old.ws.close()
    state = Live(request.app, ws, row)
    lives[row["id"]] = state
    await ws.send_str(json.dumps({"type": "ready"}))
    try:
        async for msg in ws:
            if msg.type == WSMsgType.BINARY:
                state.audio(msg.data)
            elif msg.type == WSMsgType.TEXT:
                try:
                    kind = json.loads(msg.data).get("type")
                except (ValueError, AttributeError):
                    kind = None
                if kind == "pause":
                    for side in (0, 1):
                        state.close_piece(side)
                elif kind == "stop":
                    await state.flush()
                    await ws.close()
                    break
            else:
                break
    finally:
        await state.flush()
        state.close_file()
        state.open = False
        if lives.get(row["id"]) is state:
            del lives[row["id"]]
    return ws


async def drain(app):
    """At shutdown: each live socket is told to close, and what it sent before it heard that is kept."""
    waits = []
    for state in list(app[LIVE].values()):
        try:
            await state.ws._writer.close(1001, b"server restarting")  # the close frame only; reading goes on
        except Exception:
            continue
        waits.append(state)
    end_by = time.monotonic() + DRAIN_SECS
    while any(s.id in app[LIVE] for s in waits) and time.monotonic() < end_by:
        await asyncio.sleep(0.05)


# The test API.

async def test_audio(request):
    path = audio_path(request.app, request.match_info["id"])
    if not os.path.isfile(path):
        return fail(404, "no audio")
    with open(path, "rb") as f:
        return web.Response(body=f.read(), content_type="application/octet-stream")


async def test_say(request):
    """{"messages": [text, ...], "close": bool}: sent to the meeting's live socket as they are."""
    body = await json_body(request) or {}
    state = request.app[LIVE].get(request.match_info["id"])
    if state is None:
        return fail(404, "not live")
    for m in body.get("messages", []):
        await state.ws.send_str(m if isinstance(m, str) else json.dumps(m))
    if body.get("close"):
        await state.ws.close()
    return web.json_response({"ok": True})


def forget(db, user_id):
    rows = db.execute("SELECT id FROM meetings WHERE user_id = ?", (user_id,)).fetchall()
    for r in rows:
        db.execute("DELETE FROM meeting_lines WHERE meeting_id = ?", (r["id"],))
        db.execute("DELETE FROM meeting_chat WHERE meeting_id = ?", (r["id"],))
    db.execute("DELETE FROM meetings WHERE user_id = ?", (user_id,))
    db.commit()


def setup(app):
    setup_tables(app[STORE].db)
    app["meetings_dir"] = os.path.join(app.get("data_dir", "."), "meetings")
    os.makedirs(app["meetings_dir"], exist_ok=True)
    app[LIVE] = {}
    app.on_shutdown.append(drain)
    r = app.router
    r.add_post("/v1/meeting/start", start)
    r.add_get("/v1/meetings", list_meetings)
    r.add_post("/v1/meetings/search", search)
    r.add_get("/v1/meeting/{id}", read)
    r.add_delete("/v1/meeting/{id}", delete)
    r.add_post("/v1/meeting/{id}/ask", ask)
    r.add_post("/v1/meeting/{id}/speaker", speaker)
    r.add_post("/v1/meeting/{id}/title", title)
    r.add_post("/v1/meeting/{id}/end", end)
    r.add_get("/v1/meeting/{id}/export", export)
    r.add_get("/v1/meeting/{id}/live", live)
    if app.get("test_api"):
        r.add_get("/_test/meetings/{id}/audio", test_audio)
        r.add_post("/_test/meetings/{id}/say", test_say)
