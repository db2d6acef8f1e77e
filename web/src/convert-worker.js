// The conversion worker: the converter's core (core/torvin.mjs, built from src/web/) runs here,
// so that the page stays responsive while a song converts.
//
// Messages in, each answered by one message with the same id:
//   {type: "convert", id, exchange: {name, bytes}, library: [{name, bytes}], options}
//       -> {id, result}: the core's outcome, console lines, notes, outputs, --info report, and
//          the outputs packed for the page (packOutputs in outputs.js: .mxl, Blobs)
//   {type: "song", id, midi, layout} -> {id, song}: the MIDI file model for the piano roll and
//       player, its tracks and markers as the conversion's layout gives them
//   {type: "memory", id} -> {id, bytes}: the size of the module's memory
// A conversion's files live in a folder of their own in the module's file system, removed
// when it is done, so that memory stays flat over many conversions.
import createTorvin from "../core/torvin.mjs";
import { packOutputs } from "./outputs.js";

const ready = createTorvin();
let next = 0;

function removeTree(FS, dir) {
  for (const name of FS.readdir(dir)) {
    if (name === "." || name === "..") continue;
    const path = `${dir}/${name}`;
    if (FS.isDir(FS.stat(path).mode)) removeTree(FS, path);
    else FS.unlink(path);
  }
  FS.rmdir(dir);
}

function convert(torvin, { exchange, library, options }) {
  const { FS } = torvin;
  const dir = `/songs/${++next}`;
  FS.mkdirTree(dir);
  try {
    FS.writeFile(`${dir}/${exchange.name}`, new Uint8Array(exchange.bytes));
    for (const file of library) {
      // The exchange file's own name wins over a library file of the same name.
      if (file.name !== exchange.name) FS.writeFile(`${dir}/${file.name}`, new Uint8Array(file.bytes));
    }
    // Run where the song is, as torvin-convert run in the song's folder on its name: the
    // console lines then name the files as it does.
    FS.chdir(dir);
    return torvin.convert(exchange.name, ".", options);
  } finally {
    FS.chdir("/");
    removeTree(FS, dir);
  }
}

function transferables(result) {
  return ["midi", "listing", "leadSheet", "mxl"].filter((k) => result[k]).map((k) => result[k].buffer);
}

self.onmessage = async ({ data }) => {
  const torvin = await ready;
  try {
    if (data.type === "convert") {
      const result = packOutputs(convert(torvin, data));
      self.postMessage({ id: data.id, result }, transferables(result));
    } else if (data.type === "song") {
      self.postMessage({ id: data.id, song: torvin.readSong(new Uint8Array(data.midi), data.layout) });
    } else if (data.type === "memory") {
      self.postMessage({ id: data.id, bytes: torvin.HEAPU8.length });
    }
  } catch (error) {
    self.postMessage({ id: data.id, error: String(error && error.message ? error.message : error) });
  }
};
