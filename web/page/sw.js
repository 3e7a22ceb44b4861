// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the page working offline once it has loaded: the site's files are
// cached when the worker installs and served from the cache first. The cache
// is named after the build (the site's assembly writes the version in), so a
// new build replaces the old cache instead of mixing with it.
const cacheName = 'tunewright-@SITE_VERSION@';
const files = [
    './', 'index.html', 'style.css', 'app.mjs', 'manifest.webmanifest', 'icon.svg',
    'budget.mjs', 'connect.mjs', 'demo.mjs', 'format.mjs', 'ports.mjs', 'transfer.mjs',
    'core-api.mjs', 'tunewright-core.js', 'tunewright-core.wasm',
];

self.addEventListener('install', (event) => {
    // Past the browser's HTTP cache: an old tunewright-core.js must not pair with a new .wasm.
    event.waitUntil(caches.open(cacheName)
        .then((cache) => cache.addAll(files.map((f) => new Request(f, { cache: 'reload' }))))
        .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((n) => n.startsWith('tunewright-') && n !== cacheName).map((n) => caches.delete(n))))
        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin)
        return;
    // The query (?fault=...) belongs to the page, not to a file.
    event.respondWith(caches.match(request, { ignoreSearch: true }).then((hit) => hit ?? fetch(request)));
});
