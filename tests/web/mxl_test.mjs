// The page's lead sheet downloads against torvin-convert's: over the demo (with and without the
// backing parts) and the fixtures, the page's .musicxml is torvin-convert --musicxml's, and the
// page's .mxl (packed in the page with fflate) unpacks to that same score.musicxml, with the
// same container entries as torvin-convert --mxl writes, "mimetype" first and stored. The .mxl
// bytes may differ (deflate is not unique); what they hold may not.
//
//   node tests/web/mxl_test.mjs   (after scripts/web.sh and a native build: build/torvin-convert,
//                                  build/tools/make_fixtures)
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ROOT, convert, download, openPage, requireFile, scratchDir, showSong, startBrowser, tally } from "./sheet-harness.mjs";

requireFile("build/web/index.html", "run scripts/web.sh first");
requireFile("build/torvin-convert", "build it: cmake -S . -B build -G Ninja && cmake --build build");
requireFile("build/tools/make_fixtures", "build it: cmake -S . -B build -G Ninja && cmake --build build");
const { unzipSync } = await import(path.join(ROOT, "web/node_modules/fflate/esm/index.mjs"));

const t = tally();
const scratch = scratchDir();
const fixtures = path.join(scratch, "fixtures");
fs.mkdirSync(fixtures);
spawnSync(path.join(ROOT, "build/tools/make_fixtures"), [fixtures], { stdio: "inherit" });

const inDir = (dir) =>
  fs
    .readdirSync(dir)
    .filter((f) => /\.(ex|\$lb)$/i.test(f))
    .sort()
    .map((f) => path.join(dir, f));
const SETS = [
  { label: "demo", dir: path.join(ROOT, "demo"), backing: false },
  { label: "demo with backing", dir: path.join(ROOT, "demo"), backing: true },
  { label: "fixtures", dir: fixtures, backing: false },
];

// torvin-convert's lead sheets of a set: {NAME: {musicxml, mxl}}.
function nativeSheets(set, index) {
  const songs = inDir(set.dir).filter((f) => /\.ex$/i.test(f));
  const sheets = {};
  for (const kind of ["musicxml", "mxl"]) {
    const out = path.join(scratch, `native-${index}-${kind}`);
    fs.mkdirSync(out);
    const args = ["--library", set.dir, "--output-dir", out, `--${kind}`];
    if (set.backing) args.push("--musicxml-backing");
    spawnSync(path.join(ROOT, "build/torvin-convert"), [...args, ...songs], { encoding: "utf8" });
    for (const song of songs) {
      const base = path.basename(song).replace(/\.[^.]*$/, "");
      const file = path.join(out, `${base}.${kind}`);
      sheets[base] ??= {};
      sheets[base][kind] = fs.existsSync(file) ? new Uint8Array(fs.readFileSync(file)) : null;
    }
  }
  return sheets;
}

// The entries of a zip archive in their order, and whether the first is "mimetype", stored.
function entriesOf(bytes) {
  const entries = unzipSync(bytes);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const nameLength = view.getUint16(26, true);
  const firstName = new TextDecoder().decode(bytes.subarray(30, 30 + nameLength));
  return {
    names: Object.keys(entries),
    entries,
    mimetypeFirstStored: view.getUint32(0, true) === 0x04034b50 && firstName === "mimetype" && view.getUint16(8, true) === 0,
  };
}

const equal = (a, b) => a && b && a.length === b.length && a.every((x, i) => x === b[i]);

const session = await startBrowser();
try {
  for (const [index, set] of SETS.entries()) {
    const native = nativeSheets(set, index);
    const { page, errors } = await openPage(session);
    const files = inDir(set.dir);
    await convert(page, files, { backing: set.backing });
    const songs = await page.$$eval("#song-list li button", (buttons) => buttons.map((b) => b.textContent));
    t.check(`${set.label}: every song listed`, songs.length === Object.keys(native).length, songs.join(", "));
    for (const [i, song] of songs.entries()) {
      const base = song.replace(/\.[^.]*$/, "");
      const want = native[base];
      await showSong(page, i);
      const musicxml = await download(page, `${base}.musicxml`);
      const mxl = await download(page, `${base}.mxl`);
      const label = `${set.label}, ${base}`;
      if (!t.check(`${label}: torvin-convert writes a lead sheet, the page offers both`, want && want.musicxml && want.mxl && musicxml && mxl)) continue;
      t.check(`${label}: .musicxml is torvin-convert's, byte for byte`, equal(musicxml, want.musicxml), `${musicxml.length} / ${want.musicxml.length} bytes`);
      const mine = entriesOf(mxl);
      const theirs = entriesOf(want.mxl);
      t.check(`${label}: .mxl unpacks to the .musicxml download`, equal(mine.entries["score.musicxml"], musicxml));
      t.check(`${label}: torvin-convert --mxl unpacks to its --musicxml`, equal(theirs.entries["score.musicxml"], want.musicxml));
      t.check(
        `${label}: the same entries, in the same order, each the same`,
        JSON.stringify(mine.names) === JSON.stringify(theirs.names) && mine.names.every((n) => equal(mine.entries[n], theirs.entries[n])),
        `${mine.names.join(", ")} / ${theirs.names.join(", ")}`,
      );
      t.check(`${label}: "mimetype" first and stored, in both`, mine.mimetypeFirstStored && theirs.mimetypeFirstStored);
    }
    t.check(`${set.label}: no console error, no uncaught error`, errors.length === 0, errors.join(" | "));
    await page.close();
  }
} catch (error) {
  t.check("the test ran to its end", false, error.stack);
} finally {
  await session.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
t.finish();
