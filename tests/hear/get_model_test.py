#!/usr/bin/python3
"""scripts/get-model: fetches a checkpoint from the model hub by id (the real openai/whisper-tiny.en,
which stays in the hub's cache), checks it against the hub's digests, and lands our converted file
whole where the server and the program look, with its record; a second run asks nothing of the
network. Bad names and ids the hub does not have keep nothing, and a damaged file in the hub's cache
is refused and taken out of it."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "get-model")
HUB_MODEL = os.path.join(SOURCE, "scripts", "lib", "hub_model.py")
VENV_PYTHON = os.path.join(os.environ.get("AMBREL_VENV", os.path.expanduser("~/.cache/ambrel/venv")), "bin", "python")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class GetModel(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ambrel-get-model-")
        self.dest = os.path.join(self.work, "models")
        self.data = os.path.join(self.work, "data")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_script(self, *args, **env):
        full = dict(os.environ, AMBREL_MODELS=self.dest, AMBREL_DATA_DIR=self.data, **env)
        return subprocess.run(["bash", SCRIPT] + list(args), env=full, capture_output=True, text=True, timeout=600)

    def left(self):
        return sorted(os.listdir(self.dest)) if os.path.isdir(self.dest) else []

    def test_bad_names_and_ids_the_hub_lacks_keep_nothing(self):
        cases = [(("large",), 2, "usage: scripts/get-model NAME"),
                 (("../../etc/passwd",), 2, "usage"),
                 (("openai/../x",), 2, "usage"),
                 (("a/b/c",), 2, "usage"),
                 (("tiny.en", "--everywhere"), 2, "usage"),
                 ((), 2, "usage"),
                 (("openai/whisper-no-such-model",), 1, "openai/whisper-no-such-model is not available on the model hub")]
        for args, rc, said in cases:
            p = self.run_script(*args)
            self.assertEqual(p.returncode, rc, (args, p.stderr))
            self.assertIn(said, p.stderr, args)
            self.assertEqual(self.left(), [], args)

    def test_a_checkpoint_lands_converted_and_recorded_where_the_server_and_the_program_look(self):
        p = self.run_script("tiny.en-q8_0", "--program")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.left(), ["ggml-tiny.en-q8_0.bin", "ggml-tiny.en-q8_0.bin.json"])
        model = os.path.join(self.dest, "ggml-tiny.en-q8_0.bin")
        with open(model + ".json") as f:
            record = json.load(f)
        self.assertEqual(record["hub_id"], "openai/whisper-tiny.en")
        self.assertRegex(record["revision"], r"^[0-9a-f]{40}$")
        weights = record["files"]["model.safetensors"]
        self.assertEqual(weights["sha256"], sha256(os.path.join(record["folder"], "model.safetensors")))
        self.assertEqual(set(record["files"]) >= {"config.json", "vocab.json", "preprocessor_config.json"}, True)
        self.assertEqual(record["converted"], {"file": "ggml-tiny.en-q8_0.bin", "type": "q8_0",
                                               "size": os.path.getsize(model), "sha256": sha256(model)})
        models = os.path.join(self.data, "models")
        self.assertEqual(sorted(os.listdir(models)), ["ggml-tiny.en-q8_0.bin", "tiny.en.json"])
        with open(os.path.join(models, "tiny.en.json")) as f:
            self.assertEqual(json.load(f), {"file": "ggml-tiny.en-q8_0.bin", "size": os.path.getsize(model),
                                            "sha256": sha256(model)})
        # The helper loads what landed.
        hear = subprocess.run([os.environ["AMBREL_HEAR"], "--model", model], input=b"", capture_output=True, timeout=60)
        self.assertIn(b'"ready":true', hear.stdout)
        # A second run keeps the checked file and asks nothing of the hub (which is unreachable here).
        p = self.run_script("tiny.en-q8_0", HF_ENDPOINT="http://127.0.0.1:9", HF_HUB_OFFLINE="1")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("already there", p.stdout)
        # A file that no longer matches its record is made again.
        with open(model, "r+b") as f:
            f.seek(100)
            f.write(b"\1\2\3\4")
        p = self.run_script("tiny.en-q8_0")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("fetching openai/whisper-tiny.en", p.stdout)
        self.assertEqual(sha256(model), record["converted"]["sha256"])  # the same conversion, byte for byte

    def test_a_damaged_file_in_the_cache_is_refused_and_taken_out(self):
        blobs, snap = os.path.join(self.work, "blobs"), os.path.join(self.work, "snapshot")
        os.makedirs(blobs)
        os.makedirs(snap)
        good = {"model.safetensors": b"weights " * 1000, "config.json": b'{"model_type": "whisper"}'}

        def publish():
            files = {}
            for name, data in good.items():
                blob = os.path.join(blobs, hashlib.sha1(data).hexdigest())
                with open(blob, "wb") as f:
                    f.write(data)
                link = os.path.join(snap, name)
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(blob, link)
                if name.endswith(".safetensors"):
                    files[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
                else:
                    files[name] = {"size": len(data),
                                   "git_sha1": hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()}
            record = os.path.join(self.work, "record.json")
            with open(record, "w") as f:
                json.dump({"files": files}, f)
            return record

        def check():
            return subprocess.run([VENV_PYTHON, HUB_MODEL, "check", snap, publish_record], capture_output=True, text=True)

        publish_record = publish()
        self.assertEqual(check().returncode, 0, check().stderr)
        cases = [("model.safetensors", b"weights " * 999 + b"weights!", "does not match the hub's sha256"),
                 ("model.safetensors", b"weights " * 10, "has 80 bytes, the hub gives 8000"),
                 ("config.json", b'{"model_type": "whisperX"', "config.json does not match the hub's git_sha1")]
        for name, damaged, said in cases:
            publish_record = publish()
            blob = os.path.realpath(os.path.join(snap, name))
            with open(blob, "wb") as f:
                f.write(damaged)
            p = check()
            self.assertEqual(p.returncode, 1, name)
            self.assertIn(said, p.stderr)
            self.assertIn("taken out of the cache", p.stderr)
            self.assertFalse(os.path.lexists(os.path.join(snap, name)), name)
            self.assertFalse(os.path.exists(blob), name)
        publish_record = publish()
        os.remove(os.path.join(snap, "config.json"))
        self.assertIn("config.json is missing", check().stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
