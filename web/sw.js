// The page's service worker: it keeps the page, its scripts and its
// WebAssembly module in a cache named after the build (web/build.sh puts
// the build's digest in VERSION), and serves them from there, so that the
// page loads and works with no network once it has been opened. A new build
// served has a new digest: the browser installs this worker anew, which
// fills a new cache and drops the old ones; the page then reloads into it.
'use strict';

const VERSION = '@VERSION@';
const CACHE = 'tape-page-' + VERSION;
const FILES = ['./', 'index.html', 'page.js', 'worker.js', 'tape.js', 'tape.wasm', 'tape-live.js',
               'tape-live.wasm', 'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  // Each file fetched from the server anew, not from the browser's HTTP cache.
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((f) => new Request(f, {cache: 'reload'}))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('tape-page-') && k !== CACHE)
      .map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(CACHE).then((cache) =>
    cache.match(request, {ignoreSearch: true}).then((hit) => hit || fetch(request))));
});
