"""The Piper corpus: N sentences of everyday dictation (names, numbers, punctuation, lists,
corrections) spoken by each voice, as 16 kHz mono WAV files, and manifest.json with the text each
one says.

  $AMBREL_PYTHON bench/voices/make_corpus.py --out DIR [--n N] [--voices a,b,c] [--steady]

Sentence i goes to every voice, so the voices can be compared on the same words. Files already
made for the same text and voice are kept (the voices vary a little from run to run unless --steady)."""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
import voices  # noqa: E402

SENTENCES = [
    "Please send the quarterly report to Maria Lopez before Friday.",
    "Remind me to call the dentist tomorrow at nine thirty.",
    "The meeting moved from Tuesday to Thursday afternoon.",
    "Buy milk, eggs, bread and a bag of coffee beans.",
    "Sorry, I meant the second floor, not the third one.",
    "Our flight to Chicago leaves at six forty five in the morning.",
    "Can you ask David whether the invoice was paid?",
    "The total comes to three hundred and twenty dollars.",
    "First, open the settings. Second, choose the microphone. Third, press save.",
    "I will be about ten minutes late, so please start without me.",
    "Thanks for your help with the presentation yesterday.",
    "Let's meet at the coffee shop on Main Street at noon.",
    "The package should arrive on the fourteenth of March.",
    "No, scratch that, the deadline is next Monday.",
    "Her phone number is five five five, two one eight, four four nine zero.",
    "We need two chairs, one desk and a new lamp for the office.",
    "Could you book a table for four people at seven tonight?",
    "The temperature will drop to five degrees overnight.",
    "I have attached the contract and the signed letter.",
    "Jennifer and Thomas will join the call from London.",
    "Please water the plants while I am away next week.",
    "The password reset link expires after twenty four hours.",
    "Turn left at the second traffic light, then keep going straight.",
    "My appointment is on Wednesday, the second of June.",
    "Add apples, carrots and some fresh spinach to the list.",
    "Actually, make that three copies instead of two.",
    "The new printer is on the left side of the kitchen.",
    "We sold four hundred and fifty tickets in one hour.",
    "Ask Robert to review the budget before the board meeting.",
    "I can't find my keys, have you seen them anywhere?",
    "Happy birthday, I hope you have a wonderful day.",
    "The train was delayed by almost forty minutes this morning.",
    "Please print the slides in colour, not black and white.",
    "Send a copy to Sarah, Michael and the rest of the team.",
    "The store closes at eight on weekdays and at six on Sundays.",
    "Let me know if you need anything else from me.",
    "The rent goes up by fifty dollars starting in April.",
    "I think we should paint the bedroom a lighter shade of blue.",
    "Pick up the children from school at a quarter past three.",
    "Correction, the hotel is on Oak Avenue, not Elm Street.",
]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True)
    p.add_argument("--n", type=int, default=len(SENTENCES))
    p.add_argument("--voices", default=",".join(voices.VOICES))
    p.add_argument("--steady", action="store_true", help="no random variation in the voices")
    a = p.parse_args(argv)
    if not 1 <= a.n <= len(SENTENCES):
        p.error("--n takes 1 to %d" % len(SENTENCES))
    os.makedirs(a.out, exist_ok=True)
    manifest_path = os.path.join(a.out, "manifest.json")
    old = {}
    if os.path.isfile(manifest_path):
        with open(manifest_path) as f:
            old = {(c["file"], c["voice"], c["text"]) for c in json.load(f).get("clips", [])}
    clips = []
    for voice in a.voices.split(","):
        for i, text in enumerate(SENTENCES[:a.n]):
            name = "%02d-%s.wav" % (i + 1, voice)
            path = os.path.join(a.out, name)
            if (name, voice, text) not in old or not os.path.isfile(path):
                try:
                    voices.write_wav(path, voices.speak(voice, text, steady=a.steady))
                except voices.VoiceError as e:
                    print("make_corpus: %s" % e, file=sys.stderr)
                    return 1
            clips.append({"file": name, "voice": voice, "text": text})
        print("make_corpus: %s: %d sentences" % (voice, a.n), file=sys.stderr)
    with open(manifest_path + ".tmp", "w") as f:
        json.dump({"rate": voices.RATE, "clips": clips}, f, indent=1)
    os.replace(manifest_path + ".tmp", manifest_path)
    print(manifest_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
