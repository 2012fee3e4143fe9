#!/usr/bin/python3
"""The reference Ambrel server, for tests and for trying the program on one machine.

Listens on 127.0.0.1 only. Its first line on standard output says where:
  refserver http=http://127.0.0.1:PORT https=https://127.0.0.1:PORT ca=CA.pem castore=DIR
(https, ca and castore with --https-port; expired=https://... with --expired-https-port)
Each area of the server contract lives in a module of its own (accounts, transcribe, ...)."""

import argparse
import asyncio
import os
import signal
import ssl
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiohttp import web  # noqa: E402

import importlib  # noqa: E402

import control  # noqa: E402
import downloads  # noqa: E402
import recognizer  # noqa: E402
import tlsca  # noqa: E402
import transcribe  # noqa: E402
from common import FORGET, STORE  # noqa: E402
from store import Store  # noqa: E402

HOST = "127.0.0.1"
SHUTDOWN_SECS = 1.0  # a request that hangs on purpose must not hold up the stop
# One module per area of the contract, each with setup(app) and, when it keeps per-account data,
# forget(db, user_id) for a deleted account.
AREAS = ("accounts", "transcribe", "updates", "lists", "history", "downloads", "meetings")


def make_app(data_dir, test_api, downloads="", model=None, releases=""):
    app = web.Application(client_max_size=transcribe.MAX_BODY + 1024 * 1024)
    app["downloads_dir"] = downloads or ""
    app["data_dir"] = data_dir
    app["test_api"] = test_api
    app["speech_model"] = model  # (name, path) offered in models.json, or None
    app["releases_dir"] = releases or ""
    app[STORE] = Store(os.path.join(data_dir, "refserver.sqlite"))
    app[FORGET] = []
    control.setup(app, test_api, data_dir)
    for name in AREAS:
        module = importlib.import_module(name)
        module.setup(app)
        if hasattr(module, "forget"):
            app[FORGET].append(module.forget)
    return app


def bound_port(site):
    return site._server.sockets[0].getsockname()[1]


async def serve(args):
    data_dir = args.data or tempfile.mkdtemp(prefix="ambrel-refserver-")
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    os.chmod(data_dir, 0o700)
    model, speech = None, None
    if args.model:
        path = os.path.abspath(args.model)
        checkpoint = os.path.isfile(os.path.join(path, "config.json"))
        if not os.path.isfile(path) and not checkpoint:
            sys.exit("refserver: no model file or checkpoint folder %s" % args.model)
        try:
            recognizer.configure(path, args.hear_helper, args.hear_threads, args.hear_limit, args.hear_max_tokens)
        except recognizer.Failed as e:
            sys.exit("refserver: %s" % e)
        # A checkpoint folder is heard with but not offered: the program fetches one file
        # (scripts/get-model makes one from the checkpoint).
        model = None if checkpoint else (args.model_name or downloads.model_name(path), path)
        speech = path
    app = make_app(data_dir, args.test_api, args.downloads, model, args.releases)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, HOST, args.port, shutdown_timeout=SHUTDOWN_SECS)
    await site.start()
    parts = ["refserver", "http=http://%s:%d" % (HOST, bound_port(site))]
    if args.test_api:
        parts.append("secret=" + app[control.SECRET_FILE])
    if args.https_port is not None:
        ca, store, cert, key = tlsca.make(os.path.join(data_dir, "tls"))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        tls_site = web.TCPSite(runner, HOST, args.https_port, ssl_context=context, shutdown_timeout=SHUTDOWN_SECS)
        await tls_site.start()
        parts += ["https=https://%s:%d" % (HOST, bound_port(tls_site)), "ca=" + ca, "castore=" + store]
    if args.expired_https_port is not None:
        cert, key = tlsca.make_expired(os.path.join(data_dir, "tls"))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        old_site = web.TCPSite(runner, HOST, args.expired_https_port, ssl_context=context,
                              shutdown_timeout=SHUTDOWN_SECS)
        await old_site.start()
        parts.append("expired=https://%s:%d" % (HOST, bound_port(old_site)))
    if speech:
        parts.append("speech=" + speech + ("" if model else " (a checkpoint folder: models.json does not offer it)"))
    else:
        parts.append("speech=none (the demo server has no speech model: it answers with the recording's length and "
                     "loudness; scripts/get-model gives it one)")
    print(" ".join(parts), flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    await runner.cleanup()
    if recognizer.active():
        recognizer.current().stop()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=0, help="HTTP port (0: pick a free one)")
    p.add_argument("--https-port", type=int, default=None, help="also serve HTTPS with a test CA (0: pick)")
    p.add_argument("--expired-https-port", type=int, default=None,
                   help="also serve HTTPS with a certificate that ran out (0: pick)")
    p.add_argument("--data", help="folder for the database and the test CA (default: a new temporary one)")
    p.add_argument("--test-api", action="store_true", help="serve the /_test/ control API")
    p.add_argument("--downloads", help="folder served under /downloads (models.json and models/<file>)")
    p.add_argument("--model", help="a Whisper model file (f16 or q8_0): /v1/transcribe hears speech with it, and "
                   "models.json offers it to the program's offline engine; or a published checkpoint's folder, "
                   "heard with but not offered")
    p.add_argument("--model-name", help="the name models.json gives the model (default: from its file name, "
                   "ggml-small.en-q8_0.bin -> small.en)")
    p.add_argument("--hear-helper", help="the ambrel-hear program (default: $AMBREL_HEAR or build/bin/ambrel-hear)")
    p.add_argument("--hear-threads", type=int, help="threads of the speech engine")
    p.add_argument("--hear-limit", type=float, help="seconds a recognition may take (default: from its length)")
    p.add_argument("--hear-max-tokens", type=int, help="tokens heard per 30 s window at most (benchmarks)")
    p.add_argument("--releases", help="folder of installers served under /downloads/releases (see updates.py)")
    p.add_argument("--add-user", metavar="EMAIL",
                   help="add an account to the database of --data (password on standard input) and stop")
    args = p.parse_args()
    if args.add_user:
        sys.exit(add_user(args))
    asyncio.run(serve(args))


def add_user(args):
    """A demo account made on the server's own database, without the test API."""
    if not args.data:
        print("--add-user wants --data", file=sys.stderr)
        return 2
    password = sys.stdin.readline().rstrip("\r\n")
    if not password:
        print("no password on standard input", file=sys.stderr)
        return 2
    os.makedirs(args.data, mode=0o700, exist_ok=True)
    store = Store(os.path.join(args.data, "refserver.sqlite"))
    if store.user_by_email(args.add_user):
        print("that address has an account", file=sys.stderr)
        return 1
    print("user_id=%d" % store.create_user(args.add_user, password))
    return 0


if __name__ == "__main__":
    main()
