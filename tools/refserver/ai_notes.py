"""Meeting notes and answers about a meeting from the language model, checked against the transcript.

Long meetings are read in pieces: each piece gets its summary, tasks and key points; the pieces'
lists are joined and their summaries summarised once more. Nothing the model writes is taken on
trust: an item whose words are not the meeting's is dropped, every owner must be a speaker who took
the task on, and a due date stays only when those very words were said. Decisions and open questions
are the sentences that say so, told as they were said."""

import asyncio
import re
import time

import ai_ground
import meetings_text
import thinker

ABOUT_TOKENS = 60
PIECE_WORDS = 900        # transcript words the model reads at once
ITEM_TOKENS = 64         # answer tokens per list
PIECE_SECS = 40.0        # the model's time for one piece's questions
NOTES_SECS = 50.0        # for all of them: the client waits 60 s for a meeting's end
ANSWER_SECS = 20.0
ANSWER_MAX_WORDS = 40  # words of an answer
ANSWER_WORDS = 900       # transcript words read for one question
GROUNDED = 0.6           # share of an item's content words that must have been said
LIST_MAX = 6
NO_ANSWER = "The transcript doesn't say."
NO_MODEL = "This server has no language model; "
NOT_THERE = re.compile(r"\b(?:does(?: not|n't) (?:say|mention|tell|state)|(?:is )?not (?:mentioned|said|stated|"
                       r"discussed|in the transcript)|no (?:information|mention)|doesn't specify|not specified)\b",
                       re.IGNORECASE)
ACTIONS_ASKED = re.compile(r"^\s*(?:what are the |list the |the )?action items\??\s*$", re.IGNORECASE)
SUMMARY_ASKED = re.compile(r"^\s*summari[sz]e(?: (?:it|the meeting))?(?: so far)?[.?!]?\s*$", re.IGNORECASE)
NEXT_ASKED = re.compile(r"^\s*what should (?:i|we) ask(?: next| about)?\??\s*$", re.IGNORECASE)
LIVE_EVERY = 60.0        # seconds between notes rewritten while a meeting runs

SYSTEM = "You read meeting transcripts and write short, factual notes. Use only what the transcript says."
ASK = {
    # Asked for the speakers' own words: the small models invent less when they copy (bench/lm/README.md).
    "about": "In one or two short sentences, say what this meeting was about, in the words the speakers used.",
    "actions": "List the tasks that someone said they will do, one per line, as '- Name: task'. "
               "Write '- none' if there are none.",
    "points": "Copy the three most important sentences from the transcript, word for word, one per line, each as "
              "a dash, then the speaker's name and a colon as the transcript writes it, then the sentence.",
}
WORD = re.compile(r"[a-z0-9]+")
STOP = set("""the and that this with from have has had were was are for will would could should shall about into
they them their there then than what when where which while who whom whose your yours ours also just very
some more most much many such only over under again said says say does did done doing been being make made
meeting transcript someone people none""".split())
DATE = re.compile(
    r"\b(?:(?:by|before|on|until|next|this|after)\s+)?(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|"
    r"tomorrow|today|tonight|next week|next month|next year|this week|end of (?:the )?(?:day|week|month)|"
    r"(?:january|february|march|april|may|june|july|august|september|october|november|december)\s+\d{1,2}"
    r"(?:st|nd|rd|th)?)\b", re.IGNORECASE)
COMMIT = re.compile(r"\b(?:i will|i'll|i can|i am going to|i'm going to)\s+(.{6,120}?)(?:[.!?]|$)", re.IGNORECASE)
ASKED = re.compile(r"^([A-Z][a-z]+),\s+(?:can|could|will) you\s+(.{6,120}?)\?", re.IGNORECASE)


DECIDED = re.compile(r"\b(?:decided|agreed|agree|we will|we'll|let's go with|going with|settled on)\b", re.IGNORECASE)
UNSURE = re.compile(r"\b(?:don't know|do not know|not sure|never decided|unclear|no idea)\b", re.IGNORECASE)
NEGATED = re.compile(r"\b(?:never|not|no one|nobody)\b|n't\b", re.IGNORECASE)
LEAD = re.compile(r"^(?:(?:great|okay|ok|so|and|right|well|also|then|yes|fine)[,.!]?\s+)+", re.IGNORECASE)


def sentences(lines):
    """(speaker, sentence) of every sentence of every turn, in order."""
    out = []
    for t in meetings_text.turns(lines):
        for s in re.split(r"(?<=[.!?])\s+", meetings_text.one_line(t["text"])):
            if s:
                out.append((t["name"], s))
    return out


def is_decision(sentence):
    return bool(DECIDED.search(sentence)) and not sentence.endswith("?") and not NEGATED.search(sentence)


def is_open(sentence):
    return (sentence.endswith("?") and not ASKED.search(sentence)) or bool(UNSURE.search(sentence))


def as_item(sentence):
    text = LEAD.sub("", sentence).strip()
    return text[:1].upper() + text[1:]


def content(text):
    return [w for w in WORD.findall(text.lower()) if len(w) >= 4 and w not in STOP]


def said_words(lines):
    out = set()
    for line in lines:
        out.update(WORD.findall((line["text"] + " " + (line["name"] or "")).lower()))
    return out


def grounded(item, said):
    words = content(item)
    if not words:
        return False
    hits = sum(1 for w in words if w in said or any(s.startswith(w[:5]) for s in said if len(w) >= 6))
    return hits >= GROUNDED * len(words)


def speakers_of(lines):
    names = []
    for line in lines:
        name = (line["name"] or line["who"] or "").strip()
        if name and name not in names:
            names.append(name)
    return names


def owner_of(name, speakers):
    """The speaker `name` stands for (the whole name or its first word, any case), or None."""
    n = name.strip().lower()
    for s in speakers:
        if n == s.lower() or n == s.split()[0].lower():
            return s
    return None


def items_of(answer):
    out = []
    for raw in answer.split("\n"):
        line = meetings_text.BULLET.sub("", raw.strip(), count=1).strip()
        if line and line.lower().rstrip(".") not in ("none", "n/a", "no", "nothing"):
            out.append(" ".join(line.split()))
    return out


def pieces(lines):
    """The transcript as "Name: words" turns, cut into pieces of about PIECE_WORDS words."""
    out, cur, n = [], [], 0
    for t in meetings_text.turns(lines):
        text = "%s: %s" % (meetings_text.one_line(t["name"]), meetings_text.one_line(t["text"]))
        words = len(text.split())
        if cur and n + words > PIECE_WORDS:
            out.append("\n".join(cur))
            cur, n = [], 0
        cur.append(text)
        n += words
    if cur:
        out.append("\n".join(cur))
    return out


def ask(model, transcript, question, max_tokens, limit):
    """(text, stopped): the answer, and whether the model ended it itself (not cut at max_tokens)."""
    # The transcript comes first, so the helper reads it once for all the questions about it.
    msgs = [{"role": "system", "content": SYSTEM},
            {"role": "user", "content": "Transcript:\n" + transcript + "\n\n" + question}]
    got = model.chat(msgs, max_tokens=max_tokens, limit=limit)
    return got["text"].strip(), bool(got.get("stopped", True))


def tally_of(tally, reason, sentence):
    if tally is not None:
        tally["written"] = tally.get("written", 0) + 1
        if reason:
            tally.setdefault("failed", []).append((reason, sentence))


def grounded_about(text, stopped, said, tally=None):
    """The summary's sentences that pass the check; one that fails gives way to the transcript's
    sentence closest to it, quoted, or is dropped."""
    out, used = [], []
    for s in ai_ground.finished(text, stopped):
        why = ai_ground.check(s, said)
        tally_of(tally, why, s)
        if not why:
            out.append(s)
            continue
        near = ai_ground.closest(s, said, used=used)
        if near:
            used.append(near[1])
            out.append(ai_ground.quoted(*near))
    return " ".join(dict.fromkeys(out))


def grounded_points(items, stopped, said, tally=None):
    """The key points ("Name: what they said") that pass the check for that speaker; one that fails
    gives way to that speaker's sentence closest to it, or is dropped. A last item the model was
    stopped in is dropped."""
    out, used = [], []
    for n, p in enumerate(items):
        if n == len(items) - 1 and not stopped and not ai_ground.END.search(p):
            tally_of(tally, "not finished", p)
            continue
        owner, rest = split_owner(p)
        who = said.speaker(owner) if owner else None
        if owner and who is None:
            tally_of(tally, "not a speaker: " + owner, p)
            continue
        rest = rest.strip().strip('"\u201c\u201d').strip()
        if rest and not ai_ground.END.search(rest):
            rest += "."
        why = ai_ground.check(rest, said, who)
        tally_of(tally, why, p)
        if why:
            near = ai_ground.closest(rest, said, who, used)
            if not near or (who and near[0] != who):
                continue
            who, rest = near[0], near[1]
            used.append(rest)
        point = ("%s: %s" % (who, rest)) if who else rest
        if point not in out:
            out.append(point)
    return out


def retells(text, speakers):
    """True when `text` reads the transcript back: its heading, or a speaker's name and a colon."""
    names = {s.lower() for s in speakers} | {s.split()[0].lower() for s in speakers if s.split()}
    return "transcript:" in text.lower() or any(m.group(1).lower() in names
                                                for m in re.finditer(r"\b([A-Z][a-z]+):", text))


def due_in(text, said_text):
    """The first date phrase of `text` that was said word for word, else ""."""
    for m in DATE.finditer(text):
        if m.group(0).lower() in said_text:
            return m.group(0)
    return ""


def committed(lines, speakers):
    """(owner, task, due) of what a speaker said they will do, or was asked and agreed to."""
    out = []
    ts = meetings_text.turns(lines)
    for i, t in enumerate(ts):
        for sentence in re.split(r"(?<=[.!?])\s+", t["text"]):
            m = COMMIT.search(sentence)
            if m and owner_of(t["name"], speakers) and content(m.group(1)):
                out.append((owner_of(t["name"], speakers), m.group(1), due_in(m.group(1), sentence.lower())))
            a = ASKED.search(sentence)
            if a and owner_of(a.group(1), speakers) and i + 1 < len(ts) and \
                    owner_of(ts[i + 1]["name"], speakers) == owner_of(a.group(1), speakers) and \
                    re.match(r"\s*(yes|sure|ok|okay|will do|i can|fine)\b", ts[i + 1]["text"], re.IGNORECASE):
                out.append((owner_of(a.group(1), speakers), a.group(2), due_in(a.group(2), sentence.lower())))
    return out


def action_line(owner, task, due):
    if due:  # the due date goes in brackets at the end, not in the task as well
        task = re.sub(r"\s*\b(?:(?:by|before|on|until)\s+)?" + re.escape(re.sub(r"^(?:by|before|on|until)\s+", "", due,
                                                                                 flags=re.IGNORECASE)) + r"\b",
                      "", task, flags=re.IGNORECASE)
    task = task.strip().rstrip(".")
    task = task[:1].upper() + task[1:]
    return "%s: %s%s" % (owner, task, " (%s)" % due if due else "")


def checked_actions(found, lines, speakers, said, said_text):
    """The model's tasks that pass the checks, and then the commitments it missed."""
    out, seen = [], []
    promised = committed(lines, speakers)
    heard = ai_ground.Said(lines)
    for item in found:
        owner, rest = split_owner(item)
        who = owner_of(owner, speakers) if owner else None
        if who is None or not grounded(rest, said):
            continue
        match = [(w, d) for o, w, d in promised
                 if o == who and len(set(content(rest)) & set(content(w))) >= max(1, len(content(w)) // 2)]
        if not match:
            continue  # not something that speaker took on
        what, due = split_due(rest)
        if due and due.lower() not in said_text:
            due = ""
        # The model retold the whole sentence, or put words of its own in: the promise itself reads better.
        if COMMIT.search(what) or ai_ground.check(what.rstrip(".") + ".", heard):
            what = match[0][0]
        due = due or due_in(what, said_text) or match[0][1]
        key = (who, frozenset(content(what)))
        if key not in seen:
            seen.append(key)
            out.append((who, what, due))
    for who, what, due in promised:
        words = set(content(what))
        if not any(o == who and len(words & set(content(w))) >= max(1, len(words) // 2) for o, w, _ in out):
            out.append((who, what, due))
    return [action_line(*a) for a in out][:LIST_MAX * 2]


def split_owner(item):
    m = re.match(r"^\s*([^:]{1,40}?)\s*:\s+(.+)$", item)
    return (m.group(1).strip(), m.group(2)) if m else ("", item)


def split_due(what):
    m = re.match(r"^(.*\S)\s*\(([^()]{1,40})\)\s*\.?$", what)
    return (m.group(1), m.group(2).strip()) if m else (what, "")


def write_notes(app, secs, lines, chat, model=None, limit=PIECE_SECS, total=NOTES_SECS, tally=None):
    """Notes in the notes format from the model, within `total` seconds; raises thinker.Failed when it
    fails or runs out of time. Blocks. `tally`, a dict, counts the model's sentences and those that
    failed the check ("written", "failed")."""
    finish_by = time.monotonic() + total
    model = model or thinker.current()
    if model is None:
        raise thinker.Failed("no language model")
    speakers = speakers_of(lines)
    said = said_words(lines)
    said_text = " ".join(" ".join(line["text"].lower().split()) for line in lines)
    if not lines:
        return "About: Nothing has been said in this meeting yet."
    heard = ai_ground.Said(lines)
    abouts, lists = [], {k: [] for k in ("actions", "points")}
    for piece in pieces(lines):
        end = min(time.monotonic() + limit, finish_by)
        # Decisions and open questions are told as they were said (below), so the model is not asked.
        for key in ("about", "actions", "points"):
            left = end - time.monotonic()
            if left <= 0:
                raise thinker.TooSlow("the notes took longer than %.0f s" % total)
            text, stopped = ask(model, piece, ASK[key], ABOUT_TOKENS if key == "about" else ITEM_TOKENS, left)
            if key == "about":
                abouts.append(grounded_about(text, stopped, heard, tally))
            elif key == "points":
                lists[key] += grounded_points(items_of(text), stopped, heard, tally)
            else:
                found = items_of(text)
                lists[key] += found[:-1] if found and not stopped and not ai_ground.END.search(found[-1]) else found
    abouts = [a for a in abouts if a]
    if len(abouts) > 1:
        text, stopped = ask(model, "\n".join(abouts), "These are summaries of the parts of one meeting. Summarise "
                            "the whole meeting in two sentences.", 80, max(1.0, finish_by - time.monotonic()))
        about = grounded_about(text, stopped, heard, tally) or abouts[0]
    else:
        about = abouts[0] if abouts else ""
    if retells(about, speakers):
        about = ""
    who = ", ".join(speakers)
    where = (" in " + app) if app else ""
    out = ["About: %s" % (about or "A meeting%s of %s." % (where, meetings_text.length(secs)))]
    if about:
        out[0] += " (%s; %s.)" % (meetings_text.length(secs), who)
    actions = checked_actions(lists["actions"], lines, speakers, said, said_text)
    if actions:
        out.append("Action items:")
        out += ["- " + a for a in actions]
    points = list(dict.fromkeys(lists["points"]))
    if points:
        out.append("Key points:")
        out += ["- " + p for p in points[:LIST_MAX]]
    # Decisions and open questions, told as they were said.
    sents = sentences(lines)
    for key, title, test in (("decisions", "Decisions", is_decision), ("questions", "Open questions", is_open)):
        kept = []
        for _, s in sents:
            if test(s) and as_item(s) not in kept:
                kept.append(as_item(s))
        if key == "questions":
            kept += [q for q in (row["text"] for row in chat if row["role"] == "me") if q not in kept][-3:]
        if kept:
            out.append(title + ":")
            out += ["- " + k for k in kept[:LIST_MAX]]
    return "\n".join(out)


def best_part(question, lines):
    """The turns most about the question, at most ANSWER_WORDS words, in their order."""
    ts = pieces(lines)
    if len(ts) <= 1:
        return ts[0] if ts else ""
    wanted = set(content(question))
    turns = "\n".join(ts).split("\n")
    scored = sorted(range(len(turns)), key=lambda i: -len(wanted & set(content(turns[i]))))
    keep, n = set(), 0
    for i in scored:
        for j in (i - 1, i, i + 1):  # a turn with its neighbours
            if 0 <= j < len(turns) and j not in keep:
                keep.add(j)
                n += len(turns[j].split())
        if n >= ANSWER_WORDS:
            break
    return "\n".join(turns[i] for i in sorted(keep))


def answer(question, lines, model=None, limit=ANSWER_SECS):
    """The model's answer from the transcript, or NO_ANSWER when the transcript does not hold one.
    Raises thinker.Failed when the model fails. Blocks."""
    model = model or thinker.current()
    if model is None:
        raise thinker.Failed("no language model")
    if not lines:
        return "Nothing has been said in this meeting yet."
    said = said_words(lines)
    wanted = content(question)
    heard = ai_ground.Said(lines)
    if ACTIONS_ASKED.match(question):  # the advisor's own suggestion: the tasks taken on, as in the notes
        tasks = [action_line(*a) for a in committed(lines, speakers_of(lines))]
        return "\n".join("- " + t for t in tasks) if tasks else "No one has taken on a task in so many words yet."
    if NEXT_ASKED.match(question):  # what the meeting left open is what to ask about
        left = list(dict.fromkeys(as_item(x) for _, x in heard.sentences if is_open(x)))
        return ("Still open in this meeting:\n" + "\n".join("- " + x for x in left[:LIST_MAX])) if left else \
            "Nothing has been left open so far."
    if SUMMARY_ASKED.match(question):
        text, stopped = ask(model, pieces(lines)[-1], ASK["about"], ABOUT_TOKENS, limit)
        about = grounded_about(text, stopped, heard)
        if about and not retells(about, speakers_of(lines)):
            return about
        kept = [as_item(x) for _, x in heard.sentences if is_decision(x)]
        return ("Decided so far: " + " ".join(kept)) if kept else "Nothing has been decided yet."
    if wanted and not any(w in said for w in wanted):
        return NO_ANSWER
    # (Told how to say that the transcript does not answer, the smallest model says it of answers it holds.)
    text, stopped = ask(model, best_part(question, lines), "Question: " + question + "\nAnswer in one short "
                        "sentence, using only the transcript.", 60, limit)
    text = " ".join(text.split())
    if not text or NOT_THERE.search(text):
        return NO_ANSWER
    # Each sentence is checked like the notes' (the question's own words may be repeated); an answer
    # that fails, retells turns ("Name: ..."), runs long or shares nothing with the question gives way
    # to the turns that match the question.
    kept = [x for x in ai_ground.finished(text, stopped) if not ai_ground.check(x, heard, given=question)]
    text = " ".join(kept)
    on_topic = not wanted or set(content(text)) & set(wanted)
    if not kept or retells(text, speakers_of(lines)) or not on_topic or len(text.split()) > ANSWER_MAX_WORDS:
        # No answer of the model's stands: the matching turns when the meeting speaks of what is asked.
        return meetings_text.answer(question, lines) if ai_ground.covers(question, heard) else NO_ANSWER
    return text


# Hooks for the meeting routes: the model when there is one, else the plain notes and line search.

def plain_notes(app, secs, lines, chat, why="This server has no language model"):
    """The notes without the model: what was said, and the tasks people took on in so many words."""
    speakers = speakers_of(lines)
    return meetings_text.write_notes(app, secs, lines, chat, [action_line(*a) for a in committed(lines, speakers)],
                                     why)


async def notes_for(app, secs, lines, chat):
    if thinker.active():
        try:
            return await asyncio.get_running_loop().run_in_executor(None, write_notes, app, secs, lines, chat)
        except thinker.Failed as e:
            print("meeting notes: the language model failed: %s" % e, flush=True)
            return plain_notes(app, secs, lines, chat, "The language model did not finish these notes")
    return plain_notes(app, secs, lines, chat)


async def answer_for(question, lines):
    if thinker.active():
        try:
            return await asyncio.get_running_loop().run_in_executor(None, answer, question, lines)
        except thinker.Failed as e:
            print("meeting answer: the language model failed: %s" % e, flush=True)
            return meetings_text.answer(question, lines)
    plain = meetings_text.answer(question, lines)
    return NO_MODEL + plain[:1].lower() + plain[1:]


_live = {}  # meeting id -> {"busy", "at", "task"}: the notes being rewritten while it runs


def live_notes(state, app, secs, lines, chat):
    """The "notes" event after a new line: at once without a model; with one, rewritten in the
    background at most every LIVE_EVERY seconds (the end of the meeting writes the final ones)."""
    if not thinker.active():
        state.send({"type": "notes", "text": plain_notes(app, secs, lines, chat)})
        return
    mark = _live.setdefault(state.id, {"busy": False, "at": float("-inf"), "task": None})
    now = time.monotonic()
    if mark["busy"] or now - mark["at"] < LIVE_EVERY:
        return
    mark["busy"], mark["at"] = True, now

    async def rewrite():
        try:
            text = await asyncio.get_running_loop().run_in_executor(None, write_notes, app, secs, lines, chat)
            state.send({"type": "notes", "text": text})
        except thinker.Failed as e:
            print("meeting notes: the language model failed: %s" % e, flush=True)
        finally:
            mark["busy"] = False

    mark["task"] = asyncio.ensure_future(rewrite())
