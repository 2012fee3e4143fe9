"""GET /latest.json: the update manifest (the client also uses it as a quick warm-up request)."""

from aiohttp import web

MANIFEST = "manifest"


async def latest(request):
    return web.json_response(request.app[MANIFEST])


def setup(app):
    app[MANIFEST] = {"version": "0.0.0", "url": "", "sha256": ""}
    app.router.add_get("/latest.json", latest)
