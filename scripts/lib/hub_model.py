"""The model hub's side of scripts/get-model: fetches a Whisper checkpoint by its hub id through the
hub's own client into the hub's cache (~/.cache/huggingface, or as HF_HOME / HF_HUB_CACHE say), all
files from one revision, and checks each file against the digest the hub gives for it: the SHA-256 of
a large (LFS) file, the git blob SHA-1 of a small one. A file that does not match is taken out of the
cache, so that the next run downloads it again.

  hub_model.py fetch REPO [REVISION]   prints the record (JSON): hub id, revision, folder, files
  hub_model.py check FOLDER RECORD     checks the folder's files against a record again
"""

import hashlib
import json
import os
import re
import sys

# The files a checkpoint is loaded from; the others are fetched when the hub has them.
REQUIRED = ("config.json", "preprocessor_config.json", "vocab.json", "model.safetensors")
OPTIONAL = ("generation_config.json", "added_tokens.json", "tokenizer.json", "merges.txt",
            "special_tokens_map.json", "tokenizer_config.json", "normalizer.json")
REPO = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$")
REVISION = re.compile(r"^[A-Za-z0-9._/-]+$")


class Refused(Exception):
    pass


def digest_of(path, kind, size):
    h = hashlib.sha256() if kind == "sha256" else hashlib.sha1()
    if kind == "git_sha1":
        h.update(b"blob %d\0" % size)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def forget(path):
    """Takes a damaged file out of the hub's cache (the snapshot's link and the blob it points to)."""
    target = os.path.realpath(path)
    for p in (path, target):
        try:
            os.remove(p)
        except OSError:
            pass


def check(folder, files):
    """Raises Refused naming the first file that is missing, of the wrong size or digest."""
    for name, want in sorted(files.items()):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            raise Refused("%s is missing from %s" % (name, folder))
        size = os.path.getsize(path)
        if size != want["size"]:
            forget(path)
            raise Refused("%s has %d bytes, the hub gives %d (a partial download?); it was taken out of the cache"
                          % (name, size, want["size"]))
        kind = "sha256" if "sha256" in want else "git_sha1"
        got = digest_of(path, kind, size)
        if got != want[kind]:
            forget(path)
            raise Refused("%s does not match the hub's %s (%s); it was taken out of the cache" % (name, kind, want[kind]))


def fetch(repo, revision="main"):
    if not REPO.match(repo) or ".." in repo:
        raise Refused("%r is not a model hub id (owner/name)" % repo)
    if not REVISION.match(revision) or ".." in revision:
        raise Refused("%r is not a revision" % revision)
    from huggingface_hub import get_hf_file_metadata, hf_hub_download, hf_hub_url
    from huggingface_hub.utils import EntryNotFoundError, HfHubHTTPError, RepositoryNotFoundError

    files, commit = {}, None
    for name in REQUIRED + OPTIONAL:
        try:
            # The first answer fixes the revision: every other file comes from that same commit.
            meta = get_hf_file_metadata(hf_hub_url(repo, name, revision=commit or revision))
        except EntryNotFoundError:
            if name in REQUIRED:
                raise Refused("%s has no %s: not a checkpoint this program loads" % (repo, name))
            continue
        except RepositoryNotFoundError as e:
            raise Refused("the model hub has no %s (%s)" % (repo, str(e).splitlines()[0]))
        except HfHubHTTPError as e:
            status = getattr(getattr(e, "response", None), "status_code", None)
            if status in (401, 403, 404):
                raise Refused("%s is not available on the model hub (HTTP %d for %s)" % (repo, status, name))
            raise Refused("the model hub did not answer for %s/%s: %s" % (repo, name, str(e).splitlines()[0]))
        except OSError as e:
            raise Refused("the model hub did not answer for %s/%s: %s" % (repo, name, str(e).splitlines()[0]))
        commit = commit or meta.commit_hash
        etag = (meta.etag or "").strip('"').lower()
        if re.fullmatch(r"[0-9a-f]{64}", etag):
            files[name] = {"size": meta.size, "sha256": etag}
        elif re.fullmatch(r"[0-9a-f]{40}", etag):
            files[name] = {"size": meta.size, "git_sha1": etag}
        else:
            raise Refused("the model hub gives no digest for %s/%s" % (repo, name))
    if not commit or not re.fullmatch(r"[0-9a-f]{40}", commit):
        raise Refused("the model hub gives no revision for %s" % repo)
    folder = None
    for name in files:
        try:
            path = hf_hub_download(repo, name, revision=commit)
        except (HfHubHTTPError, OSError) as e:
            raise Refused("the download of %s/%s failed: %s" % (repo, name, str(e).splitlines()[0]))
        folder = os.path.dirname(path)
    check(folder, files)
    return {"hub_id": repo, "revision": commit, "folder": folder, "files": files}


def main(argv):
    try:
        if len(argv) in (2, 3) and argv[0] == "fetch":
            print(json.dumps(fetch(argv[1], argv[2] if len(argv) == 3 else "main")))
        elif len(argv) == 3 and argv[0] == "check":
            with open(argv[2]) as f:
                check(argv[1], json.load(f)["files"])
        else:
            print(__doc__.strip().splitlines()[-2:], file=sys.stderr)
            return 2
    except Refused as e:
        print("get-model: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
