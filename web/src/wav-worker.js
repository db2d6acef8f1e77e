// Renders a song to a WAV file away from the page's thread: FluidSynth (js-synthesizer's
// WebAssembly build) plays the MIDI file with the given sound font into 32-bit floats, the
// whole song and a release tail, which are then scaled so that the loudest sample stands at
// -1 dBFS and written as 16-bit stereo PCM at 44.1 kHz. The scale is set from the measured
// peak before any sample is converted, and every converted sample is clamped besides, so
// that no sample can wrap round.
//
// A song whose floats fit the memory budget is rendered once and kept; a longer one is
// rendered twice (FluidSynth renders the same input the same way): once to measure its
// peak, once to convert it.
//
// In:  {midi: ArrayBuffer, soundFont: ArrayBuffer, seconds: the song's length, memoryFrames?}
// Out: {type: "progress", done: 0..1} now and then, then
//      {type: "done", blob, frames, peak, gain, passes} or {type: "error", message}.
/* global JSSynth */
importScripts("../vendor/js-synthesizer/libfluidsynth-2.4.6.js", "../vendor/js-synthesizer/js-synthesizer.min.js");

const RATE = 44100;
const TAIL_SECONDS = 2; // as the desktop viewer's export: the last notes ring out
const CEILING = 10 ** (-1 / 20); // -1 dBFS
const MAX_GAIN = 10 ** (30 / 20); // a near-silent song is raised by 30 dB at most
const BLOCK = 4096;
const MEMORY_FRAMES = 1 << 24; // 128 MiB of stereo floats, 6 minutes 20 seconds
const POLYPHONY = 1024; // as the desktop viewer's export

async function newSynth(midi, soundFont) {
  const synth = new JSSynth.Synthesizer();
  synth.init(RATE, { polyphony: POLYPHONY });
  await synth.loadSFont(soundFont.slice(0));
  await synth.addSMFDataToPlayer(midi.slice(0));
  await synth.playPlayer();
  return synth;
}

// Renders `frames` frames, handing each block (left, right, count, first frame) to `take`.
async function renderPass(midi, soundFont, frames, take, report) {
  const synth = await newSynth(midi, soundFont);
  const left = new Float32Array(BLOCK);
  const right = new Float32Array(BLOCK);
  try {
    for (let done = 0, blocks = 0; done < frames; blocks++) {
      const count = Math.min(BLOCK, frames - done);
      const l = count === BLOCK ? left : left.subarray(0, count);
      const r = count === BLOCK ? right : right.subarray(0, count);
      synth.render([l, r]);
      take(l, r, count, done);
      done += count;
      if (blocks % 32 === 31) report(done / frames);
    }
  } finally {
    synth.close();
  }
}

function wavHeader(frames) {
  const data = frames * 4;
  const view = new DataView(new ArrayBuffer(44));
  const text = (at, s) => [...s].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 36 + data, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 2, true); // stereo
  view.setUint32(24, RATE, true);
  view.setUint32(28, RATE * 4, true);
  view.setUint16(32, 4, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, data, true);
  return view.buffer;
}

// 16-bit samples of interleaved floats times gain, clamped to the 16-bit range.
function toPcm(floats, count, scale) {
  const pcm = new Int16Array(count);
  for (let i = 0; i < count; i++) {
    const v = Math.round(floats[i] * scale);
    pcm[i] = v > 32767 ? 32767 : v < -32767 ? -32767 : v;
  }
  return pcm;
}

async function render({ midi, soundFont, seconds, memoryFrames = MEMORY_FRAMES }) {
  await JSSynth.waitForReady();
  JSSynth.disableLogging(1); // its file-test stubs log errors that are none
  const frames = Math.ceil((seconds + TAIL_SECONDS) * RATE);
  if (frames * 4 + 36 > 0xffffffff) throw new Error("the song is too long for a WAV file");
  const kept = frames <= memoryFrames ? new Float32Array(frames * 2) : null;
  const passes = kept ? 1 : 2;
  const report = (pass) => (done) => self.postMessage({ type: "progress", done: (pass + done) / passes });

  let peak = 0;
  await renderPass(
    midi,
    soundFont,
    frames,
    (l, r, count, first) => {
      for (let i = 0; i < count; i++) {
        const a = Math.abs(l[i]);
        const b = Math.abs(r[i]);
        if (a > peak) peak = a;
        if (b > peak) peak = b;
      }
      if (kept) {
        for (let i = 0, j = first * 2; i < count; i++, j += 2) {
          kept[j] = l[i];
          kept[j + 1] = r[i];
        }
      }
    },
    report(0),
  );
  const gain = peak > 0 ? Math.min(MAX_GAIN, CEILING / peak) : 1;
  const scale = gain * 32767;

  const parts = [wavHeader(frames)];
  if (kept) {
    const chunk = RATE * 2 * 10; // ten seconds a part
    for (let at = 0; at < kept.length; at += chunk) {
      const piece = kept.subarray(at, Math.min(kept.length, at + chunk));
      parts.push(toPcm(piece, piece.length, scale));
    }
  } else {
    const interleaved = new Float32Array(BLOCK * 2);
    await renderPass(
      midi,
      soundFont,
      frames,
      (l, r, count) => {
        for (let i = 0; i < count; i++) {
          interleaved[2 * i] = l[i];
          interleaved[2 * i + 1] = r[i];
        }
        parts.push(toPcm(interleaved, count * 2, scale));
      },
      report(1),
    );
  }
  self.postMessage({ type: "progress", done: 1 });
  return { blob: new Blob(parts, { type: "audio/wav" }), frames, peak, gain, passes };
}

self.onmessage = async ({ data }) => {
  try {
    self.postMessage({ type: "done", ...(await render(data)) });
  } catch (error) {
    self.postMessage({ type: "error", message: String(error && error.message ? error.message : error) });
  }
};
