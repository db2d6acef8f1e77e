// The page: takes exchange files and pattern library files (picked, or dropped, folders too),
// converts each song in the conversion worker in turn, and shows what came of it: the outcome,
// the console lines, what the dump holds, the outputs to download, and the song's own views
// (src/views.js: piano roll, player, lead sheet).
import { baseName, outputsOf, zipOfAll } from "./outputs.js";
import { views } from "./views.js";

const $ = (id) => document.getElementById(id);

// ---- The conversion worker, one request at a time, each answered by its id.
const worker = new Worker(new URL("./convert-worker.js", import.meta.url), { type: "module" });
const waiting = new Map();
let requests = 0;
worker.onmessage = ({ data }) => {
  const done = waiting.get(data.id);
  waiting.delete(data.id);
  if (data.error) done.reject(new Error(data.error));
  else done.resolve(data);
};
worker.onerror = (event) => {
  for (const done of waiting.values()) done.reject(new Error(event.message || "the worker failed"));
  waiting.clear();
};

export function ask(message, transfer = []) {
  return new Promise((resolve, reject) => {
    const id = ++requests;
    waiting.set(id, { resolve, reject });
    worker.postMessage({ ...message, id }, transfer);
  });
}

// ---- Options, kept as last set.
const OPTIONS = { daw: "option-daw", leadSheetBacking: "option-backing", salvage: "option-salvage" };
function loadOptions() {
  let saved = {};
  try {
    saved = JSON.parse(localStorage.getItem("torvin.options") || "{}");
  } catch {
    saved = {};
  }
  for (const [key, id] of Object.entries(OPTIONS)) {
    $(id).checked = Boolean(saved[key]);
    $(id).addEventListener("change", saveOptions);
  }
}
function saveOptions() {
  const options = {};
  for (const [key, id] of Object.entries(OPTIONS)) options[key] = $(id).checked;
  localStorage.setItem("torvin.options", JSON.stringify(options));
}
function currentOptions(extra = {}) {
  const options = { leadSheet: true };
  for (const [key, id] of Object.entries(OPTIONS)) options[key] = $(id).checked;
  return { ...options, ...extra };
}

// ---- Songs and the library files beside them. A folder is where a file was found: "" for
// files picked or dropped on their own, the folder's path for those of a dropped folder.
const songs = [];
const libraries = new Map(); // folder -> Map(name in lower case -> {name, bytes})
let queue = Promise.resolve();
let shown = null;
let songCount = 0;

const isExchange = (name) => /\.ex$/i.test(name);
const isLibrary = (name) => /\.\$lb$/i.test(name);

async function readAll(entries) {
  return Promise.all(
    entries.map(async ({ file, folder }) => ({
      name: file.name,
      folder,
      bytes: new Uint8Array(await file.arrayBuffer()),
    })),
  );
}

async function take(entries) {
  const files = await readAll(entries);
  const changedFolders = new Set();
  for (const file of files.filter((f) => isLibrary(f.name))) {
    if (!libraries.has(file.folder)) libraries.set(file.folder, new Map());
    libraries.get(file.folder).set(file.name.toLowerCase(), { name: file.name, bytes: file.bytes });
    changedFolders.add(file.folder);
  }
  const fresh = files.filter((f) => isExchange(f.name));
  // A library picked later: the songs shown beside it are converted again with it.
  for (const song of songs)
    if (changedFolders.has(song.folder) && !fresh.some((f) => f.folder === song.folder && f.name === song.name))
      convertSong(song);
  for (const file of fresh) {
    const song = { id: ++songCount, name: file.name, folder: file.folder, bytes: file.bytes };
    songs.push(song);
    addToList(song);
    convertSong(song);
  }
}

function libraryOf(song) {
  return [...(libraries.get(song.folder) || new Map()).values()];
}

function convertSong(song, extra = {}) {
  song.pending = true;
  updateListEntry(song);
  if (!shown || shown === song) showSong(song);
  queue = queue.then(async () => {
    $("outcome").dataset.outcome = "";
    const library = libraryOf(song);
    let answer;
    try {
      answer = await ask({
        type: "convert",
        exchange: { name: song.name, bytes: song.bytes.slice().buffer },
        library: library.map((f) => ({ name: f.name, bytes: f.bytes.slice().buffer })),
        options: currentOptions(extra),
      });
    } catch (error) {
      answer = { result: { result: "failed", lines: [], notes: [String(error.message)] } };
    }
    song.pending = false;
    song.result = answer.result;
    song.libraryNames = library.map((f) => f.name);
    song.files = song.result.midi ? outputsOf(song.name, song.result) : [];
    updateListEntry(song);
    showSong(song);
    updateAllOutputs();
  });
  return queue;
}

// ---- The list of songs.
function addToList(song) {
  const item = document.createElement("li");
  const button = document.createElement("button");
  button.type = "button";
  button.addEventListener("click", () => showSong(song));
  const result = document.createElement("span");
  result.className = "result";
  item.append(button, " ", result);
  song.element = item;
  $("song-list").append(item);
}

function outcomeWord(song) {
  if (song.pending) return "converting";
  const r = song.result;
  return {
    converted: "converted",
    incomplete: r.lostFiles ? "without part of its backing" : "salvaged",
    "not-found": "not found",
    "not-exchange-file": "not an exchange file",
    failed: "failed",
    interrupted: "interrupted",
  }[r.result];
}

function updateListEntry(song) {
  const [button, , result] = song.element.childNodes;
  button.textContent = song.folder ? `${song.folder}/${song.name}` : song.name;
  button.setAttribute("aria-current", String(shown === song));
  result.textContent = `(${outcomeWord(song)})`;
  if (!song.pending) result.dataset.outcome = song.result.result;
}

// ---- One song shown.
function sentence(song) {
  const r = song.result;
  switch (r.result) {
    case "converted":
      return "Converted.";
    case "incomplete":
      return r.lostFiles
        ? `Converted without part of its backing: ${r.lostFiles}.`
        : "Salvaged: converted as far as the capture goes.";
    case "not-found":
      return "Not found.";
    case "not-exchange-file":
      return "Not an exchange file: its header is not one.";
    case "interrupted":
      return "Interrupted.";
    default:
      return "Could not be converted.";
  }
}

function link(file) {
  const item = document.createElement("li");
  const a = document.createElement("a");
  a.href = URL.createObjectURL(file.blob || new Blob([file.bytes], { type: file.type }));
  a.download = file.name;
  a.textContent = file.name;
  item.append(a);
  return item;
}

function replaceLinks(list, items) {
  for (const a of list.querySelectorAll("a[href^='blob:']")) URL.revokeObjectURL(a.href);
  list.replaceChildren(...items);
}

function showSong(song) {
  const previous = shown;
  shown = song;
  if (previous && previous !== song) updateListEntry(previous);
  updateListEntry(song);
  $("song").hidden = false;
  $("song-title").textContent = song.folder ? `${song.folder}/${song.name}` : song.name;
  const outcome = $("outcome");
  if (song.pending) {
    outcome.dataset.outcome = "";
    outcome.textContent = "Converting…";
    return;
  }
  const r = song.result;
  outcome.textContent = sentence(song);
  $("notes").replaceChildren(
    ...r.notes.map((note) => {
      const item = document.createElement("li");
      item.textContent = note;
      return item;
    }),
  );
  $("library-used").textContent = song.libraryNames.length
    ? `Pattern library used: ${song.libraryNames.join(", ")}.`
    : "No pattern library files were given beside this song.";
  $("salvage-offer").hidden = !(r.result === "failed" && r.salvageable);
  replaceLinks($("downloads"), song.files.map(link));
  $("console").replaceChildren(
    ...r.lines.map((line) => {
      const div = document.createElement("div");
      div.textContent = line;
      return div;
    }),
  );
  $("info").textContent = r.info || "";
  $("info-box").hidden = !r.info;
  for (const view of views) view.show(song, r);
  // Set last, once everything of the song is in place.
  outcome.dataset.outcome = r.result;
}

function updateAllOutputs() {
  const written = songs.filter((s) => !s.pending && s.files && s.files.length);
  const list = $("all-outputs");
  if (written.length < 2) {
    replaceLinks(list, []);
    return;
  }
  const a = document.createElement("a");
  // Packed when asked for (the link follows the address it has once its click is handled):
  // deflating every song's outputs again after each song held the page for as long as that took.
  a.href = "#all-outputs";
  a.addEventListener("click", () => {
    if (a.href.startsWith("blob:")) return;
    a.href = URL.createObjectURL(
      new Blob([zipOfAll(written.map((s) => ({ name: baseName(s.name), files: s.files })))], {
        type: "application/zip",
      }),
    );
  });
  a.download = "torvin-songs.zip";
  a.textContent = `All outputs of ${written.length} songs (.zip)`;
  replaceLinks(list, [a]);
}

// ---- Files picked or dropped.
async function entriesOfDrop(items) {
  const found = [];
  async function walk(entry, folder) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      found.push({ file, folder });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      const path = folder ? `${folder}/${entry.name}` : entry.name;
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length) break;
        for (const child of batch) await walk(child, path);
      }
    }
  }
  const entries = [...items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
  for (const entry of entries) if (entry) await walk(entry, "");
  return found;
}

function setUpInput() {
  $("files").addEventListener("change", (event) => {
    const picked = [...event.target.files].map((file) => ({ file, folder: "" }));
    event.target.value = "";
    take(picked);
  });
  const drop = $("drop");
  drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    const items = event.dataTransfer.items;
    take(items && items.length ? await entriesOfDrop(items) : [...event.dataTransfer.files].map((file) => ({ file, folder: "" })));
  });
  drop.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      $("files").click();
    }
  });
  $("salvage-button").addEventListener("click", () => {
    if (shown) convertSong(shown, { salvage: true });
  });
}

if (location.protocol === "file:") {
  $("served-from-disk").hidden = false;
} else {
  loadOptions();
  setUpInput();
  for (const view of views) view.mount({ ask });
}

// ---- Offline: the service worker beside index.html (web/src/sw.js) keeps the page's files on
// this computer, so that the page works without its server after a first visit.
if ("serviceWorker" in navigator && location.protocol !== "file:") {
  const folder = new URL("../", import.meta.url);
  navigator.serviceWorker.register(new URL("sw.js", folder), { scope: folder.href }).catch((error) => {
    console.warn(`The page will not work offline: ${error.message}`);
  });
}
