#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves the web page (build/web/site) on http://localhost:PORT, for this computer only.

Browsers let a page use SysEx only from https:// or http://localhost, so the
address printed is a localhost one. Port 0 takes any free port; the address
line says which.
"""
import argparse
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        '.wasm': 'application/wasm',
        '.mjs': 'text/javascript',
        '.js': 'text/javascript',
        '.webmanifest': 'application/manifest+json',
        '.svg': 'image/svg+xml',
    }

    def end_headers(self):
        # A rebuilt site shows at the next reload; offline use is the service worker's.
        self.send_header('Cache-Control', 'no-cache')
        super().end_headers()

    def log_message(self, format, *args):
        if not self.server.quiet:
            super().log_message(format, *args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--port', type=int, default=8123, help='port on 127.0.0.1 (default 8123; 0: any free one)')
    parser.add_argument('--directory', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'build', 'web', 'site'),
                        help='the site to serve (default build/web/site)')
    parser.add_argument('--quiet', action='store_true', help='no line per request')
    args = parser.parse_args()

    if not os.path.isfile(os.path.join(args.directory, 'index.html')):
        sys.exit(f'serve-web.py: no index.html in {args.directory}: build the site first (scripts/web.sh)')

    handler = functools.partial(Handler, directory=args.directory)
    try:
        server = http.server.ThreadingHTTPServer(('127.0.0.1', args.port), handler)
    except OSError as error:
        sys.exit(f'serve-web.py: cannot listen on 127.0.0.1:{args.port}: {error.strerror}')
    server.quiet = args.quiet
    print(f'Serving {os.path.normpath(args.directory)} on http://localhost:{server.server_address[1]}/ (Ctrl-C stops)', flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == '__main__':
    main()
