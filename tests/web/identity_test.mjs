// The page converts as torvin-convert does, byte for byte: every fixture, the demo song, 200
// generated songs and every bad input of the fuzz corpus and its regressions, picked with the
// page's #files input, against build/torvin-convert run in a copy of the song's folder on the
// song's file name. Compared for each: the outcome (the page's #outcome against the exit status
// and standard error), the console lines (#console against standard output), the .MID and .SLG,
// the lead sheet (.musicxml against --musicxml's; the page's .mxl unpacked against --mxl's), and
// the notes the page shows against standard error. Again with the DAW option, with salvage for
// the inputs that end early, and with backing parts in the lead sheet for the demo and fixtures.
// No uncaught error and no console error on the way.
//
//   node tests/web/identity_test.mjs [--songs N] [--seed S] [--browser firefox] [--quick]
//
// --quick: the demo and 10 songs only (with --browser firefox too: a check that the page works
// there). The page is loaded afresh for each batch of songs whose library files it may hold at
// once: library files stay with the page once picked, so a batch holds songs whose library file
// names only grow.
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  BUILD,
  ROOT,
  WEB,
  launch,
  openPage,
  readSongs,
  requireBuilt,
  run,
  scratch,
  setOptions,
  upload,
} from "./harness.mjs";
import { serve } from "./serve.mjs";

const { unzipSync } = await import(path.join(ROOT, "web/node_modules/fflate/esm/index.mjs"));

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at < 0 ? fallback : argv[at + 1];
};
const quick = argv.includes("--quick");
const browserName = option("--browser", "chrome");
const songCount = Number(option("--songs", quick ? 10 : 200));
const seed = option("--seed", "20261221");

const CONVERT = path.join(BUILD, "torvin-convert");
const LIBRARY = ["Intro.$LB", "Normal.$LB", "Vari.$LB", "Fill1.$LB", "Fill2.$LB", "Ending.$LB", "User.$LB"];
const SEPARATOR = Buffer.from("\n--LB--\n");
const isExchange = (name) => /\.ex$/i.test(name);
const isLibrary = (name) => /\.\$lb$/i.test(name);
const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

function exec(file, args, options = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { encoding: "buffer", maxBuffer: 1 << 28, timeout: 120_000, ...options }, (error, stdout, stderr) =>
      resolve({ status: error ? (typeof error.code === "number" ? error.code : -1) : 0, stdout, stderr }),
    );
  });
}

// At most `limit` promises of `tasks` at once.
async function pool(tasks, limit) {
  const results = new Array(tasks.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(limit, tasks.length) }, async () => {
      while (next < tasks.length) {
        const i = next++;
        results[i] = await tasks[i]();
      }
    }),
  );
  return results;
}

// ---- The inputs: folders of exchange files and their library files.
function folderOf(corpus, dir) {
  const names = fs.readdirSync(dir).sort();
  return {
    corpus,
    dir,
    exchange: names.filter(isExchange),
    library: names.filter(isLibrary),
  };
}

// A bad input of the fuzz corpus: the exchange file, then the library files, in a folder.
function writeBadInput(file, dir) {
  const bytes = fs.readFileSync(file);
  const pieces = [];
  let start = 0;
  for (;;) {
    const at = bytes.indexOf(SEPARATOR, start);
    if (at < 0) break;
    pieces.push(bytes.subarray(start, at));
    start = at + SEPARATOR.length;
  }
  pieces.push(bytes.subarray(start));
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "SONG.EX"), pieces[0]);
  pieces.slice(1, 1 + LIBRARY.length).forEach((piece, i) => fs.writeFileSync(path.join(dir, LIBRARY[i]), piece));
}

async function inputs(work) {
  const folders = [];
  const demo = path.join(work, "demo");
  fs.cpSync(path.join(ROOT, "demo"), demo, { recursive: true });
  folders.push(folderOf("demo", demo));
  if (quick) {
    const songs = path.join(work, "songs");
    await exec(path.join(BUILD, "tools/make_songs"), [songs, String(songCount), seed]);
    for (const name of fs.readdirSync(songs).sort()) folders.push(folderOf("songs", path.join(songs, name)));
    return folders;
  }
  const fixtures = path.join(work, "fixtures");
  const made = await exec(path.join(BUILD, "tools/make_fixtures"), [fixtures]);
  if (made.status !== 0) throw new Error(`make_fixtures: ${made.stderr}`);
  folders.push(folderOf("fixtures", fixtures));
  const songs = path.join(work, "songs");
  const written = await exec(path.join(BUILD, "tools/make_songs"), [songs, String(songCount), seed]);
  if (written.status !== 0) throw new Error(`make_songs: ${written.stderr}`);
  for (const name of fs.readdirSync(songs).sort()) folders.push(folderOf("songs", path.join(songs, name)));
  let n = 0;
  for (const source of ["fuzz/corpus", "fuzz/regressions"]) {
    const dir = path.join(ROOT, source);
    if (!fs.existsSync(dir)) continue;
    for (const name of fs.readdirSync(dir).sort()) {
      const file = path.join(dir, name);
      if (!fs.statSync(file).isFile()) continue;
      const folder = path.join(work, "bad", String(n++).padStart(4, "0"));
      writeBadInput(file, folder);
      folders.push({ ...folderOf("bad", folder), source: `${source}/${name}` });
    }
  }
  return folders;
}

// ---- torvin-convert, run in a copy of the song's folder on the song's file name.
const FLAGS = { daw: "--daw", salvage: "--salvage", leadSheetBacking: "--musicxml-backing" };

function outcomeOf(status, stderr) {
  if (status === 0) return "converted";
  if (status === 3) return "incomplete";
  if (status === 1) {
    if (/^torvin-convert: [^\n]*?: (not found|cannot be opened)/m.test(stderr)) return "not-found";
    if (/: not an exchange file$/m.test(stderr)) return "not-exchange-file";
    return "failed";
  }
  return `exit status ${status}`;
}

function linesOf(stdout) {
  const lines = stdout.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

// What torvin-convert says on standard error about one file, as the page shows it: without
// "torvin-convert: NAME: ". Library files are named by their path: the folder of the run here,
// the module's folder of the conversion in the page ("/songs/N/"); both are left out.
function notesOf(stderr, name, dir) {
  const prefix = `torvin-convert: ${name}: `;
  return linesOf(stderr)
    .filter((line) => line.startsWith(prefix))
    .map((line) => line.slice(prefix.length).split(`${dir}/`).join("").replace(SALVAGE_HINT, ""));
}
// The page offers a button where torvin-convert names its option.
const SALVAGE_HINT = /; --salvage converts what it holds$/;
const pageNotes = (notes) => notes.map((note) => note.replace(/\/songs\/\d+\//g, ""));

let runs = 0;
async function native(folder, name, options, work) {
  const flags = Object.entries(FLAGS)
    .filter(([key]) => options[key])
    .map(([, flag]) => flag);
  const base = name.replace(/\.[^.]*$/, "");
  const result = {};
  for (const [kind, extra] of [
    ["plain", []],
    ["musicxml", ["--musicxml"]],
    ["mxl", ["--mxl"]],
  ]) {
    const dir = path.join(work, `run-${++runs}`);
    fs.mkdirSync(dir);
    for (const file of [...folder.exchange, ...folder.library]) fs.copyFileSync(path.join(folder.dir, file), path.join(dir, file));
    const { status, stdout, stderr } = await exec(CONVERT, [...flags, ...extra, "--library", ".", name], { cwd: dir });
    const read = (file) => (fs.existsSync(path.join(dir, file)) ? fs.readFileSync(path.join(dir, file)) : null);
    if (kind === "plain") {
      Object.assign(result, {
        status,
        outcome: outcomeOf(status, stderr.toString()),
        lines: linesOf(stdout.toString()),
        notes: notesOf(stderr.toString(), name, dir),
        stderr: stderr.toString(),
        files: {},
      });
      for (const ext of [".MID", ".SLG"]) {
        const bytes = read(base + ext);
        if (bytes) result.files[base + ext] = { sha256: sha256(bytes), size: bytes.length };
      }
    } else if (kind === "musicxml") {
      const bytes = read(`${base}.musicxml`);
      if (bytes) result.files[`${base}.musicxml`] = { sha256: sha256(bytes), size: bytes.length };
      result.musicxmlLines = linesOf(stdout.toString());
    } else {
      const bytes = read(`${base}.mxl`);
      if (bytes) result.mxl = unzipSync(new Uint8Array(bytes));
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return result;
}

// ---- The page: one page load for each batch of folders. Library files picked stay with the
// page, and songs of other names picked before them are converted again with them; so a batch
// holds folders of the same exchange file names whose library file names only grow.
function batches(folders) {
  const chains = [];
  const sorted = [...folders].sort((a, b) => a.library.length - b.library.length);
  for (const folder of sorted) {
    const names = new Set(folder.library.map((n) => n.toLowerCase()));
    const songs = folder.exchange.join("/");
    const chain = chains.find((c) => c.songs === songs && [...c.names].every((n) => names.has(n)));
    if (chain) {
      chain.folders.push(folder);
      chain.names = names;
    } else chains.push({ folders: [folder], names, songs });
  }
  return chains.map((c) => c.folders);
}

async function convertInPage(browser, url, folders, options, errors) {
  const page = await openPage(browser, url, { errors });
  await setOptions(page, options);
  let expected = 0;
  const order = [];
  for (const folder of folders) {
    const files = [...folder.exchange, ...folder.library].map((file) => path.join(folder.dir, file));
    expected += folder.exchange.length;
    await upload(page, files, expected);
    for (const name of folder.exchange) order.push({ folder, name });
  }
  const shown = await readSongs(page);
  await page.close();
  return order.map((entry, i) => ({ ...entry, page: shown[i] }));
}

function sameArchive(a, b) {
  const names = Object.keys(a).sort();
  if (names.join("\n") !== Object.keys(b).sort().join("\n")) return `entries ${names.join(", ")} against ${Object.keys(b).sort().join(", ")}`;
  for (const name of names) if (Buffer.compare(Buffer.from(a[name]), Buffer.from(b[name])) !== 0) return `${name} differs`;
  return "";
}

await run("identity", async (report) => {
  requireBuilt(path.join(WEB, "index.html"), CONVERT, path.join(BUILD, "tools/make_songs"), path.join(BUILD, "tools/make_fixtures"));
  const started = Date.now();
  const work = scratch("identity");
  const folders = await inputs(work);

  // The variants: every input plain and with the DAW option; salvage where the plain run says
  // it would convert what the capture holds; backing parts in the lead sheet for the demo and
  // the fixtures.
  const nativeWork = path.join(work, "native");
  fs.mkdirSync(nativeWork);
  const plain = await pool(
    folders.flatMap((folder) => folder.exchange.map((name) => () => native(folder, name, {}, nativeWork))),
    os.cpus().length,
  );
  const cut = new Set();
  let k = 0;
  for (const folder of folders)
    for (const name of folder.exchange) if (plain[k++].stderr.includes("--salvage converts")) cut.add(folder);
  const variants = [
    { name: "plain", options: {}, folders },
    { name: "daw", options: { daw: true }, folders: quick ? folders.slice(0, 3) : folders },
    { name: "salvage", options: { salvage: true }, folders: folders.filter((f) => cut.has(f)) },
    {
      name: "backing parts",
      options: { leadSheetBacking: true },
      folders: folders.filter((f) => f.corpus === "demo" || f.corpus === "fixtures"),
    },
  ];
  const expected = new Map(); // variant name -> Map(folder -> Map(name -> native))
  for (const variant of variants) {
    const results =
      variant.name === "plain"
        ? plain
        : await pool(
            variant.folders.flatMap((folder) => folder.exchange.map((name) => () => native(folder, name, variant.options, nativeWork))),
            os.cpus().length,
          );
    const byFolder = new Map();
    let i = 0;
    for (const folder of variant.folders)
      for (const name of folder.exchange) {
        if (!byFolder.has(folder)) byFolder.set(folder, new Map());
        byFolder.get(folder).set(name, results[i++]);
      }
    expected.set(variant.name, byFolder);
  }
  const nativeSeconds = (Date.now() - started) / 1000;

  // Each native run's console lines are the same with the lead sheet as without.
  for (const [variant, byFolder] of expected)
    for (const [folder, byName] of byFolder)
      for (const [name, result] of byName)
        report.check(
          result.lines.join("\n") === result.musicxmlLines.join("\n"),
          `${folder.source || path.relative(work, folder.dir)}/${name} (${variant}): torvin-convert's console lines with --musicxml`,
        );

  const server = await serve(WEB);
  const browser = await launch({ browser: browserName });
  const errors = [];
  const counts = {};
  let conversions = 0;
  let pages = 0;
  const pageStarted = Date.now();
  try {
    for (const variant of variants) {
      for (const batch of batches(variant.folders)) {
        pages++;
        const shown = await convertInPage(browser, server.url, batch, variant.options, errors);
        for (const { folder, name, page } of shown) {
          conversions++;
          const want = expected.get(variant.name).get(folder).get(name);
          const label = `${folder.source || path.relative(work, folder.dir)}/${name} (${variant.name})`;
          const key = `${folder.corpus}`;
          counts[key] ??= { inputs: new Set(), conversions: 0, outcomes: {} };
          counts[key].inputs.add(`${folder.dir}/${name}`);
          counts[key].conversions++;
          counts[key].outcomes[want.outcome] = (counts[key].outcomes[want.outcome] || 0) + 1;
          if (!report.check(page !== undefined, `${label}: listed in the page`)) continue;
          report.check(page.outcome === want.outcome, `${label}: outcome`, `page ${page.outcome}, torvin-convert ${want.outcome} (${want.stderr.trim()})`);
          report.check(
            page.lines.join("\n") === want.lines.join("\n"),
            `${label}: console lines`,
            `page:\n${page.lines.join("\n")}\ntorvin-convert:\n${want.lines.join("\n")}`,
          );
          report.check(
            pageNotes(page.notes).join("\n") === want.notes.join("\n"),
            `${label}: notes`,
            `page:\n${page.notes.join("\n")}\ntorvin-convert:\n${want.notes.join("\n")}`,
          );
          const base = name.replace(/\.[^.]*$/, "");
          const pageNames = Object.keys(page.files).sort();
          const wantNames = Object.keys(want.files).concat(want.mxl ? [`${base}.mxl`] : []).sort();
          report.check(pageNames.join(" ") === wantNames.join(" "), `${label}: the outputs offered`, `page ${pageNames.join(" ")}, torvin-convert ${wantNames.join(" ")}`);
          for (const [file, { sha256: digest, size }] of Object.entries(want.files))
            if (page.files[file])
              report.check(page.files[file].sha256 === digest, `${label}: ${file}`, `page ${page.files[file].size} bytes, torvin-convert ${size}`);
          if (want.mxl && page.files[`${base}.mxl`]) {
            const archive = unzipSync(new Uint8Array(Buffer.from(page.files[`${base}.mxl`].bytes, "base64")));
            const difference = sameArchive(archive, want.mxl);
            report.check(!difference, `${label}: ${base}.mxl unpacked`, difference);
          }
        }
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  report.check(errors.length === 0, "no uncaught error and no console error", errors.slice(0, 20).join("\n"));
  for (const [corpus, c] of Object.entries(counts))
    report.note(
      `${corpus}: ${c.inputs.size} inputs, ${c.conversions} conversions (${Object.entries(c.outcomes)
        .map(([o, n]) => `${n} ${o}`)
        .join(", ")})`,
    );
  report.note(
    `${conversions} conversions in ${pages} page loads of ${browserName}: ${((Date.now() - pageStarted) / 1000).toFixed(1)} s; torvin-convert ${nativeSeconds.toFixed(1)} s`,
  );
});
