"""The downloads address (the server's base followed by "/downloads"): the model manifest
models.json (name -> file, size, SHA-256) and the model files themselves, served from a folder given
with --downloads. Without one, the manifest is empty."""

import hashlib
import json
import os
import re

from aiohttp import web

DOWNLOADS = "downloads_dir"
PLAIN = re.compile(r"^[A-Za-z0-9._-]+$")


def manifest(folder):
    """models.json of the folder when it has one; else one entry per *.bin under models/, named
    after the file (ggml-small.en-q8_0.bin -> small.en)."""
    if not folder:
        return {}
    given = os.path.join(folder, "models.json")
    if os.path.exists(given):
        with open(given, encoding="utf-8") as f:
            return json.load(f)
    out = {}
    models = os.path.join(folder, "models")
    for name in sorted(os.listdir(models)) if os.path.isdir(models) else []:
        m = re.match(r"^ggml-(.+?)(-q8_0|-f16)?\.bin$", name)
        if not m:
            continue
        path = os.path.join(models, name)
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        out[m.group(1)] = {"file": name, "size": os.path.getsize(path), "sha256": digest}
    return out


async def get_manifest(request):
    return web.json_response(manifest(request.app[DOWNLOADS]))


async def get_model(request):
    name = request.match_info["file"]
    folder = request.app[DOWNLOADS]
    if not folder or not PLAIN.match(name):
        return web.json_response({"detail": "no such file"}, status=404)
    path = os.path.join(folder, "models", name)
    if not os.path.isfile(path):
        return web.json_response({"detail": "no such file"}, status=404)
    return web.FileResponse(path)


def setup(app):
    app.router.add_get("/downloads/models.json", get_manifest)
    app.router.add_get("/downloads/models/{file}", get_model)
