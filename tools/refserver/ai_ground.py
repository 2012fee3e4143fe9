"""Whether a sentence the language model wrote about a meeting is the meeting's own.

A sentence passes when it is finished, each of its clauses is told by one sentence of the transcript
(or two in a row) of the speakers it names, and every name, number and date in it was said by them.
What fails is dropped or stands aside for the sentence of the transcript that says the most of the
same thing."""

import re

import meetings_text

WORD = re.compile(r"[a-z0-9]+")
STOP = set("""the and that this with from have has had were was are for will would could should shall about into
they them their there then than what when where which while who whom whose your yours ours also just very
some more most much many such only over under again said says say does did done doing been being make made
meeting transcript someone people none""".split())
# Words that tell how something was said, not what: a summary may use them freely.
TELLING = set("""discussed discuss discusses discussing discussion talked talk talks talking mentioned mention
mentions asked asks told tell tells suggested suggest suggests noted raised raise explained explain date dates
explains stated states wanted want wants team everyone group summary summarised summarized speaker speakers
topic topics conversation participants thing things going""".split())
ONES = {w: n for n, w in enumerate("zero one two three four five six seven eight nine ten eleven twelve thirteen "
                                     "fourteen fifteen sixteen seventeen eighteen nineteen".split())}
TENS = {w: 10 * n for n, w in enumerate("_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()) if n > 1}
SCALES = {"hundred": 100, "thousand": 1000, "million": 1000000}
# "one" alone is mostly a pronoun ("the smaller one"), so only digits or a longer number count it.
NUMBER = re.compile(r"\d[\d,]*(?:\.\d+)?|\b(?:%s)(?:[\s-]+(?:%s|and))*\b" % (
    "|".join([w for w in ONES if w != "one"] + list(TENS) + list(SCALES)),
    "|".join(list(ONES) + list(TENS) + list(SCALES))), re.IGNORECASE)
DATE = re.compile(
    r"\b(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|tomorrow|today|tonight|yesterday|"
    r"(?:next|this|last) (?:week|month|year)|end of (?:the )?(?:day|week|month)|"
    r"(?:january|february|march|april|may|june|july|august|september|october|november|december)(?:\s+\d{1,2}"
    r"(?:st|nd|rd|th)?)?)\b", re.IGNORECASE)
SENTENCE_END = re.compile(r"(?<=[.!?])\s+|(?<=[.!?][\"\u201d])\s+")
END = re.compile(r"[.!?][\"'\u201d)]*$")
# A sentence that ends on one of these was cut off.
DANGLING = set("""the a an to and or of for with on by in at from my your our their his her its is are
was were will would can could be but as if than because about into""".split())
CLAUSE = re.compile(r"[,;:]\s*|\s+(?:and|but|while|whereas|with|including|although|though|as well as)\s+")
ASKING = re.compile(r"\b(?:ask|asks|asked|asking|question|questions|wonder|wondered|whether)\b", re.IGNORECASE)
DECIDING = re.compile(r"\b(?:decid\w*|agree\w*|settled?)\b", re.IGNORECASE)
DECIDED = re.compile(r"\b(?:decided|agreed|agree|we will|we'll|let's go with|going with|settled on)\b", re.IGNORECASE)
NEGATED = re.compile(r"\b(?:never|not|no one|nobody)\b|n't\b", re.IGNORECASE)
YES = re.compile(r"\s*(?:yes|yeah|sure|ok|okay|will do|i can|i will|i'll|fine)\b", re.IGNORECASE)
ALLOWED_MISSING = 0.2    # share of a clause's content words that need not have been said (1 in 5)
FIRST_WORDS = set("""the a an it its this that these those there they we i he she you our their his her in on at
for and but so then also after before when while if as both everyone nobody no one all some""".split())


def stem(w):
    if len(w) > 4:
        cut = re.sub(r"(?:ing|ed|es|s|ly)$", "", w)
        w = cut if cut != w else re.sub(r"e$", "", w)  # "decided" and "decide" both "decid"
    return w


def number_of(phrase):
    """The value of "4,000", "four thousand" or "twenty-one", or None."""
    p = phrase.lower().replace(",", "")
    if re.match(r"^\d+(?:\.\d+)?$", p):
        return float(p)
    total, cur, any_word = 0, 0, False
    for w in re.split(r"[\s-]+", p):
        if w in ONES:
            cur += ONES[w]
        elif w in TENS:
            cur += TENS[w]
        elif w in SCALES:
            cur = max(cur, 1) * SCALES[w]
            if SCALES[w] > 100:
                total, cur = total + cur, 0
        elif w != "and":
            return None
        any_word = True
    return float(total + cur) if any_word else None


def numbers_in(text):
    out = set()
    for m in NUMBER.finditer(text):
        v = number_of(m.group(0))
        if v is not None:
            out.add(v)
    return out


def number_words(text):
    return {w for m in NUMBER.finditer(text) for w in WORD.findall(m.group(0).lower())}


def dates_in(text):
    return {" ".join(m.group(0).lower().split()) for m in DATE.finditer(text)}


class Said:
    """What was said in a meeting, whole and per speaker."""

    def __init__(self, lines, extra=""):
        self.sentences = []  # (speaker, sentence)
        for t in meetings_text.turns(lines):
            for s in re.split(r"(?<=[.!?])\s+", meetings_text.one_line(t["text"])):
                if s:
                    self.sentences.append((meetings_text.one_line(t["name"]), s))
        self.speakers = []
        for name, _ in self.sentences:
            if name and name not in self.speakers:
                self.speakers.append(name)
        self.text = {}    # speaker -> their words, lower case, one line
        for name, s in self.sentences:
            self.text[name] = self.text.get(name, "") + " " + s.lower()
        self.all = " ".join(self.text.values()) + " " + extra.lower()
        self.said = set(WORD.findall(self.all))
        self.stems = {stem(w) for w in self.said}
        self.units = []  # each sentence and each two in a row: who said it, its words, what it is
        for i in range(len(self.sentences)):
            # Two in a row: one speaker's, or a question and the yes to it.
            two = self.sentences[i:i + 2]
            joined = len(two) == 2 and (two[0][0] == two[1][0] or (
                two[0][1].rstrip().endswith("?") and YES.match(two[1][1])))
            for pair in (two[:1], two) if joined else (two[:1],):
                text = " ".join(t for _, t in pair)
                self.units.append({"who": {n for n, _ in pair},
                                   "words": {stem(w) for w in WORD.findall(text.lower())} |
                                   {stem(w) for n, _ in pair for w in WORD.findall(n.lower())},
                                   "question": all(t.rstrip().endswith("?") for _, t in pair),
                                   "clauses": [({stem(w) for w in WORD.findall(c.lower())}, bool(NEGATED.search(c)))
                                               for _, t in pair for c in CLAUSE.split(t) if c and c.strip()],
                                   "decides": any(DECIDED.search(t) and not t.rstrip().endswith("?") and
                                                  not NEGATED.search(t) for _, t in pair)})
        self.names = {w for n in self.speakers for w in WORD.findall(n.lower())}

    def words(self, names=None):
        text = self.all if not names else " ".join(self.text.get(n, "") for n in names)
        return {stem(w) for w in WORD.findall(text)} | {stem(w) for w in self.names}

    def speaker(self, word):
        """The speaker `word` names (whole name or first name, any case), or None."""
        w = word.strip().lower()
        for s in self.speakers:
            if w == s.lower() or w == s.split()[0].lower():
                return s
        return None


def content(text):
    return [w for w in WORD.findall(text.lower()) if len(w) >= 4 and w not in STOP and w not in TELLING]


def finished(text, stopped=True):
    """The whole sentences of `text`: a last one the model was stopped in the middle of is dropped, and
    so is one that ends on a word that cannot end a sentence."""
    parts = [p for p in SENTENCE_END.split(" ".join(text.split())) if p]
    out = []
    for i, p in enumerate(parts):
        last = i == len(parts) - 1
        if not END.search(p):
            if last and not stopped:
                continue  # cut by the token limit
            p += "."
        words = WORD.findall(p.lower())
        if not words or words[-1] in DANGLING:
            continue
        out.append(p)
    return out


def clauses(sentence, names=()):
    """The sentence's clauses, each with the speakers named before it in a clause of no content
    ("Maria and Tom decided ..." names both for the decision)."""
    out, held = [], []
    for part in CLAUSE.split(sentence):
        if not part or not part.strip():
            continue
        held.append(part)
        if [w for w in content(part) if w not in names]:
            out.append(" ".join(held))
            held = []
    return out


def check(sentence, said, speaker=None, given=""):
    """"" when `sentence` is the meeting's, else why not. `speaker` is the one it is told of (a key
    point's owner); the speakers it names count too; the words of `given` (the question an answer
    answers) may be repeated. Each clause must be told by one sentence of the
    transcript (or two in a row) of those speakers: its content words there together, a decision
    where it tells of one, and a question only where it tells of asking."""
    s = " ".join(sentence.split())
    if not s:
        return "empty"
    words = WORD.findall(s.lower())
    if not END.search(s) or not words or words[-1] in DANGLING:
        return "not finished"
    named = [speaker] if speaker else []
    for m in re.finditer(r"\b[A-Z][a-z]+\b", s):
        low = m.group(0).lower()
        who = said.speaker(m.group(0))
        if who:
            if who not in named:
                named.append(who)
        elif low not in said.said and low not in FIRST_WORDS and not DATE.fullmatch(m.group(0)):
            return "the name %s was not said" % m.group(0)
    by = (" by " + " or ".join(named)) if named else ""
    told = " ".join(said.text.get(n, "") for n in named) if named else said.all
    for d in dates_in(s):
        if d not in told:
            return "the date %s was not said%s" % (d, by)
    for n in numbers_in(s):
        if n not in numbers_in(told):
            return "the number %g was not said%s" % (n, by)
    skip = said.names | number_words(s) | {w for d in dates_in(s) for w in d.split()} | set(WORD.findall(
        given.lower()))
    if not [w for w in content(s) if w not in skip]:
        return "" if dates_in(s) or numbers_in(s) else "says nothing"
    for clause in clauses(s, said.names):
        who = list(named[:1] if speaker else [])
        for m in re.finditer(r"\b[A-Z][a-z]+\b", clause):
            if said.speaker(m.group(0)) and said.speaker(m.group(0)) not in who:
                who.append(said.speaker(m.group(0)))
        who = who or named
        want = [stem(w) for w in content(clause) if w not in skip and not DECIDING.fullmatch(w)]
        if not want:
            continue
        asking = clause.rstrip().endswith("?") or ASKING.search(clause)
        negated = NEGATED.search(clause)  # a "not" put in or left out turns the meaning round
        deciding = DECIDING.search(clause) and not negated
        best = None
        for unit in said.units:
            if who and not (unit["who"] & set(who)):
                continue
            if (unit["question"] and not asking) or (deciding and not unit["decides"]):
                continue
            # A part of the sentence that says some of it with a "not", or without one, as the clause does.
            if not any(c[1] == bool(negated) for c in unit["clauses"] if c[0] & set(want)):
                continue
            # A word said elsewhere in the meeting is a mix-up; one never said may be the writer's own.
            missing = [w for w in want if w not in unit["words"]]
            if any(w in said.stems for w in missing):
                missing = want
            if best is None or len(missing) < len(best):
                best = missing
        if best is None or len(best) > ALLOWED_MISSING * len(want):
            return "not said%s: %s" % (by, " ".join(best if best is not None else want))
    return ""


def covers(question, said):
    """True when one sentence of the transcript (or two in a row) holds the question's content words,
    all of them or all but one of three or more: the meeting speaks of what is asked."""
    want = {stem(w) for w in content(question)}
    if not want:
        return True
    return any(len(want - unit["words"]) <= (1 if len(want) >= 3 else 0) for unit in said.units)


def closest(sentence, said, speaker=None, used=()):
    """(speaker, sentence) of the transcript that says most of what `sentence` says, preferring
    `speaker`'s, or None when none shares enough with it."""
    want = {stem(w) for w in content(sentence)} - {stem(w) for w in said.names}
    best, score = None, 0
    for who, s in said.sentences:
        if s in used or len(content(s)) < 3:
            continue
        n = len(want & {stem(w) for w in content(s)}) + (0.5 if speaker and who == speaker else 0)
        if n > score:
            best, score = (who, s), n
    return best if best and score >= min(2, max(1, len(want))) else None


def quoted(who, s):
    return '%s %s: "%s"' % (who, "asked" if s.endswith("?") else "said", s)
