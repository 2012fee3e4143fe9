"""The meeting notes format (written by the server, read back by the export the same way the
client reads it), the turns of a transcript, and the answers to questions about a meeting."""

import re

SECTIONS = ("About", "Action items", "Key points", "Decisions", "Open questions")
JOIN_SECS = 30
BULLET = re.compile(r"^(?:[-*\u2022]|\d{1,2}[.)])\s+")
KEY_POINTS_MAX = 6
ANSWER_LINES = 3
WORD = re.compile(r"[a-z0-9']{3,}")


def heading(line):
    for name in SECTIONS:
        m = re.match(re.escape(name) + r" *:(.*)$", line, re.IGNORECASE)
        if m:
            return name, m.group(1).strip()
    return None


def parse_notes(notes):
    items = {name: [] for name in SECTIONS}
    current = "About"
    for raw in (notes or "").split("\n"):
        line = raw.strip()
        if not line:
            continue
        h = heading(line)
        if h:
            current = h[0]
            if h[1]:
                items[current].append(h[1])
            continue
        item = BULLET.sub("", line, count=1).strip()
        if item:
            items[current].append(item)
    if items["About"]:
        items["About"] = [" ".join(items["About"])]
    return [(name, items[name]) for name in SECTIONS if items[name]]


def clock(secs):
    s = max(0, int(secs or 0))
    if s < 3600:
        return "%d:%02d" % (s // 60, s % 60)
    return "%d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)


def length(secs):
    mins = round((secs or 0) / 60.0)  # Python rounds halves to even
    if mins < 1:
        return "under 1 min"
    if mins < 60:
        return "%d min" % mins
    return "%d h %02d min" % (mins // 60, mins % 60)


def turns(lines):
    out = []
    last_at = 0.0
    for line in lines:
        if out and out[-1]["who"] == line["who"] and line["at"] - last_at < JOIN_SECS:
            out[-1]["text"] += " " + line["text"]
        else:
            out.append({"who": line["who"], "name": line["name"] or line["who"], "at": line["at"],
                        "text": line["text"]})
        last_at = line["at"]
    return out


def one_line(text):
    return " ".join(str(text).split())


def write_notes(app, secs, lines, chat, actions=(), why="This server has no language model"):
    """Notes in the notes format, made from what was said without a language model: `actions` are the
    action items found in the transcript ("Owner: task (due)")."""
    speakers = []
    for line in lines:
        name = line["name"] or line["who"]
        if name not in speakers:
            speakers.append(name)
    where = (" in " + app) if app else ""
    out = ["About: A meeting%s of %s with %d transcript lines from %s. %s: these notes list what was said." % (
        where, length(secs), len(lines), ", ".join(speakers) if speakers else "nobody", why)]
    if actions:
        out.append("Action items:")
        out += ["- " + one_line(a) for a in actions]
    if lines:
        out.append("Key points:")
        for t in turns(lines)[:KEY_POINTS_MAX]:
            out.append("- [%s] %s: %s" % (clock(t["at"]), one_line(t["name"]), one_line(t["text"])))
    questions = [row["text"] for row in chat if row["role"] == "me"]
    if questions:
        out.append("Open questions:")
        for q in questions[-3:]:
            out.append("- " + one_line(q))
    return "\n".join(out)


def answer(question, lines):
    if not lines:
        return "Nothing has been said in this meeting yet."
    wanted = set(WORD.findall(question.lower()))
    scored = []
    for line in lines:
        words = set(WORD.findall(line["text"].lower())) | set(WORD.findall((line["name"] or "").lower()))
        hits = len(wanted & words)
        if hits:
            scored.append((-hits, line["at"], line))
    if not scored:
        return "The transcript doesn't say."
    scored.sort(key=lambda s: (s[0], s[1]))
    picked = sorted((s[2] for s in scored[:ANSWER_LINES]), key=lambda l: l["at"])
    return "From the transcript: " + "; ".join(
        "[%s] %s: %s" % (clock(l["at"]), l["name"] or l["who"], l["text"]) for l in picked)
