#!/usr/bin/python3
"""The grounding check on what a language model might write about the two scripted meetings: each
bad sentence (an invented claim, a cut sentence, a name-only point, a wrong owner, an unsaid date or
number or name) is caught, and true retellings in other words pass. Then the notes and answers built
from such output keep none of it."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "refserver"))

import ai_ground  # noqa: E402
import ai_notes  # noqa: E402
import meetings_text  # noqa: E402

with open(os.path.join(HERE, "meetings.json")) as f:
    MEETINGS = {m["title"]: [{"who": n, "name": n, "at": 40.0 * i, "text": t}
                             for i, (n, t) in enumerate(m["lines"])] for m in json.load(f)}

# (meeting, sentence, the speaker it is told of, why it fails or "" when it passes)
CASES = [
    ("kitchen", "Maria offered to hire another cook.", None, "not said by Maria"),
    ("kitchen", "They decided to hire another cook for the summer.", None, "not said"),  # only asked
    ("kitchen", "Tom will update the menu prices.", None, "not said by Tom"),            # wrong owner
    ("kitchen", "update the menu prices.", "Tom", "not said by Tom"),
    ("kitchen", "Tom will call the supplier on Monday.", None, "date monday"),
    ("kitchen", "Tom will update the menu prices next week.", None, "date next week was not said by Tom"),
    ("kitchen", "The new oven costs five thousand euros.", None, "number 5000"),
    ("kitchen", "They agree on the budget for the restaurant.", None, "not said"),      # no such decision
    ("launch", "The launch plan is to have the new app at five dollars a month.", None, "not said"),  # a mix-up
    ("launch", "We agreed to keep the price at five dollars a month for the Android version.", None, "not said"),
    ("kitchen", "The smaller oven being sold instead.", None, "not said"),               # a word that flips it
    ("launch", "Priya will handle the press email.", None, "not said"),                  # Priya was only named
    ("launch", "Sam will not write the release notes.", None, "not said"),              # a "not" never said
    ("launch", "They never decided who will handle the press email.", None, ""),
    ("launch", "The Android version is ready.", None, "not said"),                      # its "don't know" left out
    ("launch", "Priya is not here today, so I will ask her about the translations.", "Alex", ""),
    ("launch", "Jordan will handle the press email.", None, "name Jordan"),
    ("launch", "Sam will write the release notes by Friday and", None, "not finished"),
    ("launch", "Sam will write the", None, "not finished"),
    ("launch", "", "Sam", "empty"),
    ("launch", "Alex and Sam talked.", None, "says nothing"),
    ("launch", "The team agreed to launch the app on March 5.", None, "date march 5"),
    # true, in other words
    ("kitchen", "Maria and Tom discussed the kitchen budget and decided to buy the smaller oven.", None, ""),
    ("kitchen", "The new oven costs 4,000 euros.", None, ""),
    ("kitchen", "Maria will update the menu prices next week.", None, ""),
    ("kitchen", "Tom asked whether they should hire another cook for the summer.", None, ""),
    ("launch", "They agreed to launch on March 3.", None, ""),
    ("launch", "Alex asked Sam to check the crash reports before Wednesday.", None, ""),
    ("launch", "the beta feedback was good.", "Sam", ""),
    ("launch", "Yes, I can do that.", "Sam", "says nothing"),                            # not a point alone
    ("launch", 'Sam said: "The beta feedback was good."', None, ""),
]


class Check(unittest.TestCase):
    def test_bad_sentences_are_caught_and_true_ones_pass(self):
        said = {k: ai_ground.Said(v) for k, v in MEETINGS.items()}
        for meeting, sentence, speaker, why in CASES:
            got = ai_ground.check(sentence, said[meeting], speaker)
            if why:
                self.assertIn(why, got, sentence)
            else:
                self.assertEqual(got, "", sentence)

    def test_every_sentence_said_passes_told_of_its_speaker(self):
        for lines in MEETINGS.values():
            said = ai_ground.Said(lines)
            for who, sentence in said.sentences:
                self.assertIn(ai_ground.check(sentence, said, who), ("", "says nothing"), (who, sentence))

    def test_only_whole_sentences_are_kept(self):
        for text, stopped, want in [
            ("They agreed to launch on March 3. Sam will write the", False, ["They agreed to launch on March 3."]),
            ("They agreed to launch on March 3. Sam will write notes", True,
             ["They agreed to launch on March 3.", "Sam will write notes."]),
            ("Who will handle it? We never decided that.", True, ["Who will handle it?", "We never decided that."]),
            ('Tom said: "It costs four thousand euros." They bought the', True, ['Tom said: "It costs four '
                                                                                 'thousand euros."']),
        ]:
            self.assertEqual(ai_ground.finished(text, stopped), want, text)


class Canned:
    """A model that gives the same answers to every piece: bad ones among good ones."""

    def __init__(self, answers):
        self.answers = answers

    def chat(self, messages, max_tokens, limit):
        question = messages[-1]["content"]
        for key, (text, stopped) in self.answers.items():
            if key in question:
                return {"text": text, "stopped": stopped}
        raise AssertionError(question)


class Notes(unittest.TestCase):
    def test_nothing_invented_reaches_the_notes(self):
        model = Canned({
            "what this meeting was about": ("Maria and Tom discussed the kitchen budget. Maria offered to hire another cook.", True),
            "tasks": ("- Tom: Call the supplier tomorrow\n- Maria: Update the menu prices next week", True),
            "important": ("- Maria:\n- Tom: The new oven costs four thousand euros\n- Tom: Update the menu "
                          "prices\n- Jordan: Buy a fridge\n- Maria: The fridge is", False),
        })
        tally = {}
        notes = ai_notes.write_notes("", 600, MEETINGS["kitchen"], [], model=model, tally=tally)
        sections = dict(meetings_text.parse_notes(notes))
        about = sections["About"][0]
        self.assertIn("Maria and Tom discussed the kitchen budget.", about)
        self.assertNotIn("offered", about)
        self.assertIn('Tom asked: "Should we hire another cook for the summer?"', about)  # the closest true one
        points = sections["Key points"]
        self.assertIn("Tom: The new oven costs four thousand euros.", points)
        for p in points:
            owner, rest = ai_notes.split_owner(p)
            self.assertTrue(rest and owner in ("Tom", "Maria"), p)
            self.assertEqual(ai_ground.check(rest, ai_ground.Said(MEETINGS["kitchen"]), owner), "", p)
            self.assertNotIn("menu", p if owner == "Tom" else "")
        self.assertFalse(any(p.startswith("Maria: The fridge is") for p in points), points)
        self.assertEqual(tally["written"], 7)
        self.assertEqual(len(tally["failed"]), 5, tally["failed"])


class Advisor(unittest.TestCase):
    def test_answers_pass_the_check_or_give_way(self):
        lines = MEETINGS["kitchen"]
        cases = [
            # (the model's answer, the question, what comes back)
            ("The new oven costs four thousand euros.", "How much does the new oven cost?",
             "The new oven costs four thousand euros."),
            ("The new oven costs five thousand euros.", "How much does the new oven cost?",
             "From the transcript:"),                                  # a wrong number: the matching turns
            ("The new cook is called Jordan.", "What is the name of the new cook?", ai_notes.NO_ANSWER),
            ("The transcript does not mention it.", "Which oven did they decide to buy?", ai_notes.NO_ANSWER),
            ("Maria offered to hire another cook.", "Summarize so far", 'Tom asked: "Should we hire another cook'),
            ("", "What should I ask next?", "Still open in this meeting:\n- Should we hire another cook for the "
                                            "summer?\n- Let's talk about that later, I am not sure yet."),
            ("", "Action items", "- Tom: Call the supplier to order it (tomorrow)\n- Maria: Update the menu prices "
                                 "(next week)\n- Maria: Ask the repair company to come and look at it"),
        ]
        for text, question, want in cases:
            model = Canned({"": (text, True)})
            got = ai_notes.answer(question, lines, model=model)
            self.assertTrue(got.startswith(want), (question, text, got))


if __name__ == "__main__":
    unittest.main()
