"""The update manifest and the installers. GET /latest.json and GET /downloads/latest.json give the
manifest (version, url, sha256, sig, size); the installers are served from a folder given with
--releases, under /downloads/releases/<file>. The folder's own latest.json, when it has one, is served
as it is (a relative "url" is made absolute); else the manifest names the newest installer in it
(Ambrel-Setup-<version>.run, with its signatures in <file>.sig and <file>.release-sig as tools/sign-release
writes them; without the second the manifest is of the older kind, which signs the file only).
/downloads/moved/<file> redirects to the installer and /downloads/loop redirects to itself."""

import hashlib
import json
import os
import re

from aiohttp import web

MANIFEST = "manifest"
RELEASES = "releases_dir"
INSTALLER = re.compile(r"^Ambrel-Setup-([0-9][0-9.]*)\.(run|exe)$")
PLAIN = re.compile(r"^[A-Za-z0-9._-]+$")


def version_key(version):
    return [int(p) for p in version.split(".") if p.isdigit()]


def base_of(request):
    return "%s://%s" % (request.scheme, request.host)


def newest(folder, request):
    found = []
    for name in os.listdir(folder):
        m = INSTALLER.match(name)
        if m and m.group(2) == "run":
            found.append((version_key(m.group(1)), m.group(1), name))
    if not found:
        return None
    _, version, name = max(found)
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    out = {"version": version, "url": base_of(request) + "/downloads/releases/" + name, "sha256": digest,
           "sig": "", "size": os.path.getsize(path)}
    for key, suffix in (("sig", ".sig"), ("release_sig", ".release-sig")):
        if os.path.exists(path + suffix):
            with open(path + suffix, encoding="ascii") as f:
                out[key] = f.read().strip()
    return out


def manifest(request):
    folder = request.app.get(RELEASES) or ""
    if not folder:
        return request.app[MANIFEST]
    given = os.path.join(folder, "latest.json")
    if os.path.exists(given):
        with open(given, "rb") as f:
            body = f.read()
        try:
            m = json.loads(body)
        except ValueError:
            return web.Response(body=body, content_type="application/json")
        if isinstance(m, dict) and isinstance(m.get("url"), str) and m["url"].startswith("/"):
            m["url"] = base_of(request) + m["url"]
        return m
    return newest(folder, request) or request.app[MANIFEST]


async def latest(request):
    m = manifest(request)
    return m if isinstance(m, web.Response) else web.json_response(m)


async def installer(request):
    name = request.match_info["file"]
    folder = request.app.get(RELEASES) or ""
    path = os.path.join(folder, name)
    if not folder or not PLAIN.match(name) or not os.path.isfile(path):
        return web.json_response({"detail": "no such file"}, status=404)
    return web.FileResponse(path)


async def moved(request):
    raise web.HTTPFound("/downloads/releases/" + request.match_info["file"])


async def loop(request):
    raise web.HTTPFound("/downloads/loop")


def setup(app):
    app[MANIFEST] = {"version": "0.0.0", "url": "", "sha256": ""}
    app.router.add_get("/latest.json", latest)
    app.router.add_get("/downloads/latest.json", latest)
    app.router.add_get("/downloads/releases/{file}", installer)
    app.router.add_get("/downloads/moved/{file}", moved)
    app.router.add_get("/downloads/loop", loop)
