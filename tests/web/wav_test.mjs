// The WAV file in headless Chromium: rendered in a worker with progress and a cancel, offered
// as <base>.wav among the song's downloads, RIFF header and length (the song and a 2-second
// tail), normalised to a -1 dBFS peak with no sample wrapped round, on the demo, on a loud
// dense song of the benchmarks' builders and on a loud 16-channel MIDI file built here; the
// render of a long song in two passes giving the same bytes as in one.
//
//   node tests/web/wav_test.mjs      (after scripts/web.sh)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { DEMO, ROOT, assert, checks, convert, openPage, start } from "./roll_player_support.mjs";

const { check, done } = checks();
const session = await start();
const page = await openPage(session);

const RATE = 44100;
const TAIL = 2;

// What a WAV file holds, read here from its bytes.
function readWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  const header = {
    riff: text(0),
    riffSize: view.getUint32(4, true),
    wave: text(8),
    fmt: text(12),
    fmtSize: view.getUint32(16, true),
    format: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true),
    bits: view.getUint16(34, true),
    data: text(36),
    dataSize: view.getUint32(40, true),
  };
  const samples = new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.byteLength));
  return { header, samples };
}

// Peak in dBFS, samples at full scale, and wraps: a step between neighbouring samples of one
// channel of more than three quarters of the whole range, which only a sample that went past
// full scale and came round the other side makes.
function measure(samples) {
  let peak = 0;
  let full = 0;
  let wraps = 0;
  let energy = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i];
    peak = Math.max(peak, Math.abs(v));
    if (v >= 32767 || v <= -32767) full++;
    if (i >= 2 && Math.abs(v - samples[i - 2]) > 49152) wraps++;
    energy += v * v;
  }
  return { peakDb: 20 * Math.log10(peak / 32767), full, wraps, rmsDb: 10 * Math.log10(energy / samples.length / 32767 ** 2) };
}

function checkHeader(header, frames) {
  const expected = {
    riff: "RIFF",
    riffSize: 36 + frames * 4,
    wave: "WAVE",
    fmt: "fmt ",
    fmtSize: 16,
    format: 1,
    channels: 2,
    rate: RATE,
    byteRate: RATE * 4,
    blockAlign: 4,
    bits: 16,
    data: "data",
    dataSize: frames * 4,
  };
  for (const [key, value] of Object.entries(expected)) assert(header[key] === value, `header ${key}: ${header[key]}, not ${value}`);
}

// The bytes of a blob URL of the page, to here.
async function fetchBytes(href) {
  const base64 = await page.evaluate(async (href) => {
    const bytes = new Uint8Array(await (await fetch(href)).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, href);
  return new Uint8Array(Buffer.from(base64, "base64"));
}

const songSeconds = () =>
  page.evaluate(async () => {
    const { views } = await import("/src/views.js");
    return views[1].model.seconds;
  });

// Renders the song shown with the page's button and returns what the downloads offer.
async function renderShown(name) {
  await page.click("#wav-render");
  await page.waitForSelector(`#downloads a[download="${name}"]`, { timeout: 240000 });
  return fetchBytes(await page.$eval(`#downloads a[download="${name}"]`, (a) => a.href));
}

await convert(page, path.join(DEMO, "DEMO.EX"));

await check("Cancel ends a render: no file is offered, and a new render can start", async () => {
  await page.click("#wav-render");
  await page.waitForSelector("#wav-cancel:not([hidden])");
  assert(await page.$eval("#wav-render", (b) => b.disabled), "a second render could start");
  await page.waitForFunction(() => document.getElementById("wav-progress").value > 0, { timeout: 30000 });
  await page.click("#wav-cancel");
  await page.waitForFunction(() => document.getElementById("wav-status").textContent === "Rendering cancelled.");
  assert((await page.$("#downloads a[data-wav]")) === null, "a WAV was offered after cancelling");
  assert(await page.$eval("#wav-progress", (p) => p.hidden), "the progress stays");
  assert(!(await page.$eval("#wav-render", (b) => b.disabled)), "no new render can start");
});

let demoBytes;
await check("the demo's WAV: header, the song and its tail, a peak at -1 dBFS, nothing wrapped", async () => {
  demoBytes = await renderShown("DEMO.wav");
  const { header, samples } = readWav(demoBytes);
  const frames = Math.ceil(((await songSeconds()) + TAIL) * RATE);
  checkHeader(header, frames);
  assert(samples.length === frames * 2, `${samples.length / 2} frames, not ${frames}`);
  const m = measure(samples);
  console.log(`       demo: ${(frames / RATE).toFixed(2)} s, peak ${m.peakDb.toFixed(2)} dBFS, rms ${m.rmsDb.toFixed(1)} dBFS, ${m.wraps} wraps`);
  assert(Math.abs(m.peakDb + 1) < 0.05, `peak ${m.peakDb.toFixed(3)} dBFS`);
  assert(m.wraps === 0 && m.full === 0, `${m.wraps} wraps, ${m.full} samples at full scale`);
  assert(m.rmsDb > -40, `a quiet render: ${m.rmsDb.toFixed(1)} dBFS`);
  // The tail: the last note rings out into it, and it ends in silence.
  const tail = samples.subarray(Math.floor((frames - 0.2 * RATE) * 2));
  assert(tail.every((v) => Math.abs(v) < 64), "the tail does not end in silence");
  const status = await page.$eval("#wav-status", (e) => e.textContent);
  assert(status.includes("peak -1.0 dBFS"), `status: ${status}`);
});

await check("the WAV is offered again when the song is shown again", async () => {
  await page.click("#song-list li button");
  await page.waitForSelector('#downloads a[download="DEMO.wav"]');
  const again = await fetchBytes(await page.$eval('#downloads a[download="DEMO.wav"]', (a) => a.href));
  assert(again.length === demoBytes.length && again.every((b, i) => b === demoBytes[i]), "other bytes");
  assert((await page.$$("#downloads a[data-wav]")).length === 1, "offered twice");
});

await check("rendered in two passes (a long song's way) the demo gives the same bytes", async () => {
  const twice = await page.evaluate(async () => {
    const { renderWav, currentSoundFont } = await import("/src/player.js");
    const { views } = await import("/src/views.js");
    const player = views[1];
    const wav = await renderWav({
      midi: player.result.midi,
      seconds: player.model.seconds,
      soundFont: await currentSoundFont(),
      memoryFrames: 0,
    }).done;
    return { href: URL.createObjectURL(wav.blob), passes: wav.passes };
  });
  assert(twice.passes === 2, `${twice.passes} passes`);
  const bytes = await fetchBytes(twice.href);
  assert(bytes.length === demoBytes.length && bytes.every((b, i) => b === demoBytes[i]), "two passes differ from one");
});

// A format-0 MIDI file of 16 channels at full volume, each playing six-note chords at velocity
// 127 on every beat for 20 seconds (drums on channel 10): far louder than full scale as
// FluidSynth renders it.
function loudMidi() {
  const events = [];
  const at = (tick, bytes) => events.push({ tick, bytes });
  at(0, [0xff, 0x51, 0x03, 0x07, 0xa1, 0x20]); // 120 beats a minute
  const programs = [30, 29, 19, 61, 62, 81, 80, 48, 56, 0, 57, 16, 27, 38, 87, 50];
  for (let ch = 0; ch < 16; ch++) {
    at(0, [0xc0 | ch, programs[ch]]);
    at(0, [0xb0 | ch, 7, 127]);
    at(0, [0xb0 | ch, 11, 127]);
    at(0, [0xb0 | ch, 10, (ch * 8) % 128]);
  }
  for (let beat = 0; beat < 40; beat++) {
    for (let ch = 0; ch < 16; ch++) {
      const keys = ch === 9 ? [35, 36, 38, 49, 57, 42] : [36, 43, 48, 52, 55, 60].map((k) => k + (ch % 5) * 2 + (beat % 4));
      for (const key of keys) {
        at(beat * 96, [0x90 | ch, key, 127]);
        at(beat * 96 + 90, [0x80 | ch, key, 0]);
      }
    }
  }
  events.sort((a, b) => a.tick - b.tick || (a.bytes[0] & 0xf0) - (b.bytes[0] & 0xf0));
  const track = [];
  const varLen = (n) => {
    const out = [n & 0x7f];
    while ((n >>= 7)) out.unshift((n & 0x7f) | 0x80);
    return out;
  };
  let last = 0;
  for (const e of events) {
    track.push(...varLen(e.tick - last), ...e.bytes);
    last = e.tick;
  }
  track.push(0, 0xff, 0x2f, 0x00);
  const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  return [0x4d, 0x54, 0x68, 0x64, ...u32(6), 0, 0, 0, 1, 0, 96, 0x4d, 0x54, 0x72, 0x6b, ...u32(track.length), ...track];
}

await check("a loud 16-channel song: limited to -1 dBFS before the 16 bits, nothing wrapped, the page responsive", async () => {
  const result = await page.evaluate(async (midiBytes) => {
    const { renderWav, currentSoundFont } = await import("/src/player.js");
    const { ask } = await import("/src/main.js");
    const { withTempoMap } = await import("/src/song-model.js");
    const midi = new Uint8Array(midiBytes);
    const { song } = await ask({ type: "song", midi: midi.slice().buffer });
    withTempoMap(song);
    // The page's thread stays free while the worker renders: the gaps between frames.
    let longest = 0;
    let last = performance.now();
    let running = true;
    const frame = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const wav = await renderWav({ midi, seconds: song.seconds, soundFont: await currentSoundFont() }).done;
    running = false;
    return { href: URL.createObjectURL(wav.blob), seconds: song.seconds, rawPeak: wav.peak, longestFrame: longest };
  }, loudMidi());
  const { header, samples } = readWav(await fetchBytes(result.href));
  const frames = Math.ceil((result.seconds + TAIL) * RATE);
  checkHeader(header, frames);
  const m = measure(samples);
  console.log(
    `       16 channels: ${(20 * Math.log10(result.rawPeak)).toFixed(1)} dBFS as rendered, ${m.peakDb.toFixed(2)} dBFS written, ${m.wraps} wraps; longest frame gap ${result.longestFrame.toFixed(0)} ms`,
  );
  assert(result.rawPeak > 1, `not loud enough to test the limit: ${result.rawPeak}`);
  assert(Math.abs(m.peakDb + 1) < 0.05 && m.wraps === 0 && m.full === 0, `peak ${m.peakDb}, ${m.wraps} wraps, ${m.full} at full scale`);
  assert(result.longestFrame < 100, `the page stalled for ${result.longestFrame.toFixed(0)} ms`);
});

await check("a loud dense song of the benchmarks' builders: peak at -1 dBFS, nothing wrapped", async () => {
  const program = path.join(ROOT, "build/bench/bench_inputs");
  if (!fs.existsSync(program)) execFileSync("cmake", ["--build", path.join(ROOT, "build"), "--target", "bench_inputs"], { stdio: "inherit" });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvin-batch-"));
  try {
    // One of the batch's songs: 8 measures of the dense song, every part playing.
    execFileSync(program, [dir, "batch"]);
    const song = path.join(dir, "dense8");
    fs.mkdirSync(song);
    for (const name of fs.readdirSync(path.join(dir, "batch")))
      if (name.endsWith(".$LB") || name === "SONG0000.EX") fs.copyFileSync(path.join(dir, "batch", name), path.join(song, name));
    await convert(page, path.join(song, "SONG0000.EX"));
    const { header, samples } = readWav(await renderShown("SONG0000.wav"));
    const frames = Math.ceil(((await songSeconds()) + TAIL) * RATE);
    checkHeader(header, frames);
    const m = measure(samples);
    console.log(`       dense 8 measures: ${(frames / RATE).toFixed(2)} s, peak ${m.peakDb.toFixed(2)} dBFS, rms ${m.rmsDb.toFixed(1)} dBFS, ${m.wraps} wraps`);
    assert(Math.abs(m.peakDb + 1) < 0.05 && m.wraps === 0 && m.full === 0, `peak ${m.peakDb}, ${m.wraps} wraps, ${m.full} at full scale`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

await check("no error in the page, its workers or its audio worklet", async () => {
  assert(page.problems.length === 0, page.problems.join("\n"));
});

await session.close();
done();
