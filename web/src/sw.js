// The page's service worker: keeps the page's own files on this computer, so that the page works
// without the server after a first visit. scripts/web.sh puts it beside index.html (its scope is
// the page's folder), with VERSION set to the hash of the build's files, and writes files.json:
//
//   {version, precache: [paths], onUse: [paths]}   (paths relative to the page's folder)
//
// precache: the page, its scripts and styles, the core, the libraries (the notation library
// among them, so that showing a lead sheet fetches nothing) and the sound font (so that the song
// plays offline), fetched when this worker installs.
// onUse: the licence texts, kept once they have been fetched through it.
// Each build has a cache of its own, "torvin-" + VERSION; the caches of other builds go when a
// new one takes over. Every request is answered from the cache when it holds the file, else from
// the network; the worker sends nothing anywhere of its own accord but to the page's own folder.
const VERSION = "development";
const PREFIX = "torvin-";
const CACHE = PREFIX + VERSION;
const FOLDER = new URL("./", self.location.href);

// The files kept once fetched, from the list this worker installed with.
let keptOnUse = null;
function onUseFiles() {
  keptOnUse ??= caches
    .open(CACHE)
    .then((cache) => cache.match("files.json"))
    .then((response) => (response ? response.json() : { onUse: [] }))
    .then(({ onUse }) => new Set(onUse));
  return keptOnUse;
}

self.addEventListener("install", (event) => {
  event.waitUntil(
    (async () => {
      const response = await fetch("files.json", { cache: "no-store" });
      if (!response.ok) throw new Error(`files.json: ${response.status}`);
      const list = await response.clone().json();
      // A list of another build (the folder replaced while this one installed): next time.
      if (list.version !== VERSION) throw new Error(`files.json is of build ${list.version}`);
      const cache = await caches.open(CACHE);
      await cache.addAll(list.precache.map((path) => new Request(path, { cache: "no-store" })));
      await cache.put("files.json", response);
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys())
        if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
      await self.clients.claim();
    })(),
  );
});

// The path of a request in the page's folder ("" for the folder itself), or null outside it.
function pathInFolder(url) {
  if (url.origin !== FOLDER.origin || !url.pathname.startsWith(FOLDER.pathname)) return null;
  return decodeURIComponent(url.pathname.slice(FOLDER.pathname.length));
}

async function answer(request, path) {
  const cache = await caches.open(CACHE);
  const kept = await cache.match(path, { ignoreSearch: true });
  if (kept) return kept;
  const response = await fetch(request);
  if (response.ok && response.type === "basic" && (await onUseFiles()).has(path))
    await cache.put(path, response.clone());
  return response;
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || request.headers.has("range")) return;
  const url = new URL(request.url);
  let path = pathInFolder(url);
  if (path === null) return;
  if (path === "") path = "index.html";
  event.respondWith(answer(request, path));
});
