// The outputs of a conversion as files to download: the .MID, .SLG and lead sheet as the core
// wrote them, the .mxl packed here (the core's packer needs zlib, which the page does not
// load), and every output of every song as one .zip.
import { zipSync, strToU8 } from "../vendor/fflate/browser.js";

const MXL_SCORE = "score.musicxml";
const MXL_CONTAINER =
  '<?xml version="1.0" encoding="UTF-8"?>\n' +
  "<container>\n" +
  "  <rootfiles>\n" +
  `    <rootfile full-path="${MXL_SCORE}" media-type="application/vnd.recordare.musicxml+xml"/>\n` +
  "  </rootfiles>\n" +
  "</container>\n";
// Every entry dated as torvin-convert dates them, so that the same score gives the same
// archive here too.
const ZIP_DATE = new Date(1980, 0, 1, 0, 0, 0);

// The .mxl container of a score, as torvin-convert --mxl lays it out: "mimetype" stored and
// first, then META-INF/container.xml and the score, deflated.
export function mxlContainer(musicXml) {
  return zipSync(
    {
      mimetype: [strToU8("application/vnd.recordare.musicxml"), { level: 0 }],
      "META-INF/container.xml": [strToU8(MXL_CONTAINER), { level: 9 }],
      [MXL_SCORE]: [musicXml, { level: 9 }],
    },
    { mtime: ZIP_DATE },
  );
}

// The base name torvin-convert gives the outputs: the file name without its extension.
export function baseName(fileName) {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? fileName : fileName.slice(0, dot);
}

// The type of each output, by its field in the conversion's result.
const TYPES = {
  midi: "audio/midi",
  listing: "text/plain",
  leadSheet: "application/vnd.recordare.musicxml+xml",
  mxl: "application/vnd.recordare.musicxml",
};

// Run in the conversion worker on its result: the lead sheet packed as .mxl and every output
// made a Blob there, so that the page's main thread neither deflates nor copies (the dense
// song's outputs are 5 MB: both took it several frames).
export function packOutputs(result) {
  if (result.leadSheet) result.mxl = mxlContainer(result.leadSheet);
  result.blobs = {};
  for (const [key, type] of Object.entries(TYPES))
    if (result[key]) result.blobs[key] = new Blob([result[key]], { type });
  return result;
}

// The files a converted song offers: [{name, bytes, blob, type}], named as torvin-convert names
// them (blob, when the worker made it).
export function outputsOf(fileName, result) {
  const base = baseName(fileName);
  const file = (name, key, bytes = result[key]) => ({ name, bytes, blob: result.blobs?.[key], type: TYPES[key] });
  const files = [file(`${base}.MID`, "midi"), file(`${base}.SLG`, "listing")];
  if (result.leadSheet) {
    files.push(file(`${base}.musicxml`, "leadSheet"));
    files.push(file(`${base}.mxl`, "mxl", result.mxl || mxlContainer(result.leadSheet)));
  }
  return files;
}

// Every song's files in one archive: at the top when no two songs share a file name, else in
// a folder per song (its name, then a number where two songs share a name too).
export function zipOfAll(songs) {
  const names = new Set();
  let clash = false;
  for (const song of songs)
    for (const file of song.files) {
      if (names.has(file.name)) clash = true;
      names.add(file.name);
    }
  const entries = {};
  const folders = new Map();
  for (const song of songs) {
    let folder = "";
    if (clash) {
      const seen = folders.get(song.name) || 0;
      folders.set(song.name, seen + 1);
      folder = (seen === 0 ? song.name : `${song.name} (${seen + 1})`) + "/";
    }
    for (const file of song.files) entries[folder + file.name] = [file.bytes, { level: 6 }];
  }
  return zipSync(entries, { mtime: ZIP_DATE });
}
