"""The AI clean-up of a dictation with the language model, and the guard that keeps it honest.

The model only tidies: fillers, repeats and false starts out, punctuation and capitals in. Its answer
is taken only when its words are the dictation's own words in their order (a number may be written in
digits), with few real words dropped and every spoken command still there; anything else (a reply, an
invented word, a lost command) is refused and the caller keeps the text rules' result."""

import re
import time

import thinker

LIMIT_SECS = 2.5  # the model's time for one clean-up, past which the rules' text goes back
PART_WORDS = 14   # a small model keeps every word of a short stretch; longer dictations go in parts
PART_MIN = 6      # words before a part may end at a joining word
JOINERS = {"and", "but", "because", "so", "then", "until", "before", "after", "when", "which", "while", "or"}
WORD = re.compile(r"[a-z0-9]+(?:'[a-z]+)*")
FILLERS = {"um", "umm", "uh", "uhh", "er", "erm", "ah", "hmm", "mhm", "like", "you", "know", "i", "mean", "no",
           "wait", "sorry", "actually", "so", "well", "basically", "oh", "okay", "ok", "scratch", "that", "or"}
# Spoken commands the text rules apply after the clean-up: the model must leave them in place.
COMMANDS = ("new line", "next line", "new paragraph", "next paragraph", "period", "full stop", "comma",
            "question mark", "exclamation mark", "exclamation point", "colon", "semicolon", "open quote",
            "close quote", "dash", "never mind", "nevermind", "cancel that", "delete that", "scratch that")
DROP_MAX = 1  # real words the model may drop besides fillers, repeats and corrected words
CUES = (("no", "wait"), ("i", "mean"), ("no", "sorry"), ("sorry",), ("or", "rather"), ("scratch", "that"))
REACH = 4  # words before a correction cue that it may take back
# Words too common to show where a correction begins ("the budget I mean the one with..." clarifies).
FUNCTION_WORDS = {"the", "a", "an", "to", "of", "in", "on", "at", "for", "and", "or", "it", "is", "we", "you", "i",
                  "that", "this", "with", "my", "our", "your"}
WEEKDAYS = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}
MONTHS = {"january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
          "november", "december"}
ORDINALS = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
            "eleventh", "twelfth", "twentieth", "thirtieth"}
ONES = {"zero": 0, "one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
        "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "thirteen": 13, "fourteen": 14, "fifteen": 15,
        "sixteen": 16, "seventeen": 17, "eighteen": 18, "nineteen": 19}
TENS = {"twenty": 20, "thirty": 30, "forty": 40, "fifty": 50, "sixty": 60, "seventy": 70, "eighty": 80,
        "ninety": 90}

SYSTEM = ("You tidy up dictated text. Repeat the user's dictation with the fillers (um, uh, like, you know), "
          "repeated words and false starts taken out, and with punctuation and capital letters fixed. Keep "
          "every other word as it was spoken, in the same order. Never answer the text, never explain, never "
          "add a word. Reply with the tidied text only.")
EXAMPLES = [
    ("um so we need to to order more paper", "So we need to order more paper."),
    ("can you uh send me the the file by tuesday", "Can you send me the file by Tuesday?"),
    ("what time is the meeting tomorrow", "What time is the meeting tomorrow?"),
    ("like we should call sam tomorrow you know", "We should call Sam tomorrow."),
    ("please write hello to everyone new line thanks", "Please write hello to everyone new line thanks."),
]


def words(text):
    return WORD.findall(text.lower().replace("\u2019", "'"))


def number_at(ws, i):
    """(value, words used) of a spoken number of one to three words at ws[i], or None."""
    w = ws[i] if i < len(ws) else ""
    if w in ONES:
        value, used = ONES[w], 1
    elif w in TENS:
        value, used = TENS[w], 1
        if i + 1 < len(ws) and ws[i + 1] in ONES and 0 < ONES[ws[i + 1]] < 10:
            value, used = value + ONES[ws[i + 1]], 2
    else:
        return None
    if i + used < len(ws) and ws[i + used] == "hundred":
        value, used = value * 100, used + 1
    return value, used


def kind(w):
    for k, group in (("day", WEEKDAYS), ("month", MONTHS), ("ordinal", ORDINALS), ("number", set(ONES) | set(TENS))):
        if w in group:
            return k
    return "number" if w.isdigit() else None


def cue_at(ws, i):
    for cue in CUES:
        if tuple(ws[i:i + len(cue)]) == cue:
            return len(cue)
    return 0


def corrected(raw):
    """The dictation with its spoken self-corrections applied: in "X no wait Y" the last earlier word
    of Y's kind (a weekday, month, ordinal, number, or Y's own word) and what follows it up to the cue
    are taken back. Corrections it can't place stay for the model. Returns (text, words taken back)."""
    toks = raw.split()
    bare = [(words(t) or [""])[0] for t in toks]
    out, taken, i = [], 0, 0
    while i < len(toks):
        n = cue_at(bare, i)
        if n and out and i + n < len(toks):
            # The replacement's first real word, after at most two common ones ("I mean the sixth").
            k = i + n
            while k < min(len(toks) - 1, i + n + 2) and bare[k] in FUNCTION_WORDS:
                k += 1
            after, lead = bare[k], bare[i + n:k]
            back = None
            for j in range(len(out) - 1, max(-1, len(out) - 1 - REACH), -1):
                w = (words(out[j]) or [""])[0]
                if (w == after and w not in FUNCTION_WORDS) or (kind(w) is not None and kind(w) == kind(after)):
                    back = j
                    break
            while back is not None and lead and back > 0 and (words(out[back - 1]) or [""])[0] == lead[-1]:
                back, lead = back - 1, lead[:-1]  # "the fifth" goes, not only "fifth"
            if back is not None:
                taken += len(out) - back
                del out[back:]
                i += n
                continue
        out.append(toks[i])
        i += 1
    return " ".join(out), taken


def droppable(said):
    """Indices of the words the model may drop: fillers, repeated words and the few before a cue."""
    ok = {j for j, w in enumerate(said) if w in FILLERS}
    ok |= {j + k for j in range(len(said) - 1) if said[j] == said[j + 1] for k in (0, 1)}
    for i in range(len(said)):
        n = cue_at(said, i)
        if n:
            ok |= set(range(max(0, i - REACH), i + n))
    return ok


def command_counts(ws):
    joined = " " + " ".join(ws) + " "
    return [joined.count(" " + c + " ") for c in COMMANDS]


def refusal(raw, answer):
    """Why the model's answer can't stand for the dictation, or "" when it may."""
    said, out = words(raw), words(answer)
    if not out:
        return "no words" if any(w not in FILLERS for w in said) else ""
    i, kept = 0, []
    for w in out:
        while i < len(said):
            if said[i] == w:
                kept.append(i)
                i += 1
                break
            num = number_at(said, i) if w.isdigit() else None
            if num is not None and str(num[0]) == w.lstrip("0") or (num is not None and w == "0" and num[0] == 0):
                kept.extend(range(i, i + num[1]))
                i += num[1]
                break
            i += 1
        else:
            return "the word %r was not said" % w
    if command_counts(said) != command_counts(out):
        return "a spoken command was lost"
    dropped = [said[j] for j in sorted(set(range(len(said))) - set(kept) - droppable(said))]
    if len(dropped) > DROP_MAX:
        return "words dropped: %s" % " ".join(dropped)
    return ""


def tidy(answer):
    text = answer.strip()
    if len(text) >= 2 and text[0] in "\"\u201c" and text[-1] in "\"\u201d":
        text = text[1:-1].strip()
    return " ".join(text.split())


def messages_for(raw, names=()):
    msgs = [{"role": "system", "content": SYSTEM}]
    for said, clean in EXAMPLES:
        msgs += [{"role": "user", "content": said}, {"role": "assistant", "content": clean}]
    if names:  # after the fixed part, which the helper keeps from one clean-up to the next
        msgs.append({"role": "system", "content": "Names are written: " + ", ".join(names) + "."})
    return msgs + [{"role": "user", "content": raw}]


def parts(text):
    """The dictation in stretches of at most PART_WORDS words, cut before a joining word where one
    comes after PART_MIN words."""
    toks, out, cur = text.split(), [], []
    for i, t in enumerate(toks):
        bare = (words(t) or [""])[0]
        if cur and (len(cur) >= PART_WORDS or (len(cur) >= PART_MIN and bare in JOINERS and len(toks) - i > 3)):
            out.append(" ".join(cur))
            cur = []
        cur.append(t)
    if cur:
        out.append(" ".join(cur))
    return out


def joined(pieces, raws):
    """The tidied parts as one text: a part that goes on a sentence loses its full stop, and the next
    its capital, unless the speaker's word had one."""
    out = pieces[0]
    for text, raw in zip(pieces[1:], raws[1:]):
        first = raw.split()[0] if raw.split() else ""
        if out.endswith(".") and first[:1].islower() and text[:1].isupper() and \
                not re.match(r"^I(?:'|\b)", text):
            out = out[:-1]
            text = text[:1].lower() + text[1:]
        out += " " + text
    return out


def clean(raw, names=(), limit=LIMIT_SECS, model=None):
    """(text, ms, why): the model's tidied dictation, or (None, ms, the reason) when it failed, was too
    slow or was refused. Blocks: call it off the event loop."""
    model = model or thinker.current()
    t0 = time.monotonic()
    if model is None:
        return None, 0, "no language model"
    raw, _ = corrected(raw)
    raws, pieces = parts(raw), []
    for part in raws:
        left = limit - (time.monotonic() - t0)
        try:
            if left <= 0:
                raise thinker.TooSlow("no time left for the rest")
            answer = model.chat(messages_for(part, names), max_tokens=2 * len(part.split()) + 24, limit=left)
        except thinker.Failed as e:
            return None, int((time.monotonic() - t0) * 1000), "the model failed: %s" % e
        text = tidy(answer["text"])
        why = refusal(part, text)
        if why:
            return None, int((time.monotonic() - t0) * 1000), why
        pieces.append(text)
    ms = int((time.monotonic() - t0) * 1000)
    text = joined(pieces, raws)
    why = refusal(raw, text)
    return (None, ms, why) if why else (text, ms, "")
