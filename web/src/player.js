// The player of the song shown: FluidSynth (js-synthesizer's WebAssembly build, the engine of
// the desktop viewer too) in an AudioWorklet, playing the converted MIDI file with the page's
// own General MIDI sound font (soundfont/TimGM6mb.sf2) or one the user picks. The synthesizer's
// scripts and the sound font are loaded on the first play (or the first WAV), never before
// (the service worker keeps them with the page's files, so they play offline too).
//
// The play head on the piano roll follows the audio clock through the song's tempo map; a click
// on the roll's ruler moves it. The WAV file is rendered in a worker of its own (wav-worker.js)
// with the same synthesizer and the current sound font, and offered among the song's downloads.
import { baseName } from "./outputs.js";
import { secondsAt, songModel, tickAt } from "./song-model.js";

const VENDOR = new URL("../vendor/js-synthesizer/", import.meta.url);
const OWN_SOUND_FONT = new URL("../soundfont/TimGM6mb.sf2", import.meta.url);
// As the desktop viewer sets it: the voices of a dense song are not cut short.
const POLYPHONY = 1024;

const $ = (id) => document.getElementById(id);

function loadScript(url) {
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = url;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${url} could not be loaded`));
    document.head.append(script);
  });
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// A sound font file starts "RIFF" <size> "sfbk".
function isSoundFont(bytes) {
  const b = new Uint8Array(bytes, 0, Math.min(12, bytes.byteLength));
  const text = String.fromCharCode(...b);
  return b.length === 12 && text.startsWith("RIFF") && text.endsWith("sfbk");
}

// ---- The sound font in use: the page's own until the user picks one.
const soundFont = { bytes: null, name: "", own: true, loading: null };

export function currentSoundFont() {
  if (soundFont.bytes) return Promise.resolve(soundFont.bytes);
  if (!soundFont.loading) {
    soundFont.loading = fetch(OWN_SOUND_FONT)
      .then((response) => {
        if (!response.ok) throw new Error(`the sound font could not be fetched (${response.status})`);
        return response.arrayBuffer();
      })
      .then((bytes) => {
        if (!soundFont.bytes) soundFont.bytes = bytes;
        return soundFont.bytes;
      })
      .finally(() => {
        soundFont.loading = null;
      });
  }
  return soundFont.loading;
}

// ---- The WAV file, rendered in a worker: resolves to {blob, frames, peak, gain, passes}.
// cancel() ends the worker at once and rejects with an error named "AbortError".
export function renderWav({ midi, seconds, soundFont: font, onProgress = () => {}, memoryFrames }) {
  const worker = new Worker(new URL("./wav-worker.js", import.meta.url));
  let reject;
  const done = new Promise((resolve, fail) => {
    reject = fail;
    worker.onmessage = ({ data }) => {
      if (data.type === "progress") {
        onProgress(data.done);
        return;
      }
      worker.terminate();
      if (data.type === "done") resolve(data);
      else fail(new Error(data.message));
    };
    worker.onerror = (event) => {
      worker.terminate();
      fail(new Error(event.message || "the WAV worker failed"));
    };
  });
  const midiCopy = midi.slice().buffer;
  worker.postMessage({ midi: midiCopy, soundFont: font.slice(0), seconds, memoryFrames }, [midiCopy]);
  return {
    done,
    cancel() {
      worker.terminate();
      const error = new Error("cancelled");
      error.name = "AbortError";
      reject(error);
    },
  };
}

export class Player {
  constructor(roll) {
    this.roll = roll;
    roll.onSeek = (tick) => this.seekTo(tick);
    this.state = "stopped";
    this.position = 0; // the play head's tick while paused or stopped
    this.model = null;
    this.result = null;
    this.song = null;
    this.synth = null;
    this.loadedResult = null;
    this.wavs = new WeakMap(); // result -> {blob, name}
    this.render = null;
    this.pending = 0;
  }

  mount({ ask }) {
    this.ask = ask;
    this.element = $("player");
    $("player-play").addEventListener("click", () => this.play());
    $("player-pause").addEventListener("click", () => this.pause());
    $("player-stop").addEventListener("click", () => this.stop());
    $("soundfont-file").addEventListener("change", (event) => {
      const file = event.target.files[0];
      if (file) this.useSoundFont(file);
    });
    $("wav-render").addEventListener("click", () => this.renderWav());
    $("wav-cancel").addEventListener("click", () => {
      if (this.render) this.render.cancel();
    });
    this.setState("stopped");
  }

  show(song, result) {
    const token = ++this.pending;
    if (this.result !== result) {
      this.stop();
      this.song = song;
      this.result = result;
      this.model = null;
      this.position = 0;
    }
    this.offerWav();
    this.updateWavButton();
    if (!result.midi) return;
    songModel(this.ask, result).then(
      (model) => {
        if (token !== this.pending) return;
        this.model = model;
        this.updateTime();
      },
      () => {},
    );
  }

  // ---- States
  setState(state) {
    this.state = state;
    this.element.dataset.state = state;
    $("player-play").disabled = state === "playing" || state === "loading";
    $("player-pause").disabled = state !== "playing";
    $("player-stop").disabled = state === "stopped";
    this.element.dataset.audioState = this.context ? this.context.state : "none";
  }

  message(text) {
    $("player-message").textContent = text;
  }

  updateTime() {
    if (!this.model) return;
    const tick = this.state === "playing" ? this.headTick() : this.position;
    $("player-time").textContent = `${clock(secondsAt(this.model, tick))} / ${clock(this.model.seconds)}`;
  }

  // ---- The synthesizer, set up on the first play.
  async synthesizer() {
    if (this.synth) return this.synth;
    if (!this.starting) {
      this.starting = (async () => {
        const context = this.context;
        await loadScript(new URL("js-synthesizer.min.js", VENDOR).href);
        await context.audioWorklet.addModule(new URL("libfluidsynth-2.4.6.js", VENDOR));
        await context.audioWorklet.addModule(new URL("js-synthesizer.worklet.min.js", VENDOR));
        await context.audioWorklet.addModule(new URL("./synth-worklet.js", import.meta.url));
        const synth = new globalThis.JSSynth.AudioWorkletNodeSynthesizer();
        synth.init(context.sampleRate);
        const node = synth.createAudioNode(context, { polyphony: POLYPHONY });
        // A limiter on the way out, so that the peaks of a dense song are held under full scale.
        const limiter = new DynamicsCompressorNode(context, {
          threshold: -3,
          knee: 0,
          ratio: 20,
          attack: 0.002,
          release: 0.15,
        });
        node.connect(limiter).connect(context.destination);
        this.fontId = await synth.loadSFont(await currentSoundFont());
        this.synth = synth;
        return synth;
      })();
      this.starting.catch(() => {
        this.starting = null;
      });
    }
    return this.starting;
  }

  async loadSong(synth) {
    if (this.loadedResult === this.result) return;
    await synth.resetPlayer();
    await synth.addSMFDataToPlayer(this.result.midi.slice().buffer);
    this.loadedResult = this.result;
  }

  // ---- Play, pause, stop
  async play() {
    if (!this.result || !this.result.midi || this.state === "playing" || this.state === "loading") return;
    // Made within the click, so that the browser lets it sound.
    if (!this.context) this.context = new AudioContext({ latencyHint: "playback" });
    const result = this.result;
    this.setState("loading");
    try {
      if (!this.synth) this.message("Loading the synthesizer and the sound font…");
      const [synth, model] = await Promise.all([this.synthesizer(), songModel(this.ask, result)]);
      if (result !== this.result) return;
      this.model = model;
      await this.loadSong(synth);
      await this.context.resume();
      if (result !== this.result || this.state !== "loading") return;
      if (this.position >= this.roll.endTick()) this.position = 0;
      // Seek first: FluidSynth takes a seek while playing only when no other is pending, and
      // its stop leaves one pending (to where it stopped).
      synth.seekPlayer(Math.round(this.position));
      await synth.playPlayer();
      this.startSeconds = secondsAt(model, this.position);
      this.startTime = this.context.currentTime;
      this.message("");
      this.setState("playing");
      this.follow();
    } catch (error) {
      this.message(`Cannot play: ${error.message}`);
      this.setState("stopped");
    }
  }

  // Where the song is that sounds now: the audio clock less the output's latency (what the
  // worklet renders now is heard that much later).
  headTick() {
    const latency = this.context.outputLatency || this.context.baseLatency || 0;
    const played = Math.max(0, this.context.currentTime - this.startTime - latency);
    return Math.min(this.roll.endTick(), tickAt(this.model, this.startSeconds + played));
  }

  // Moves the play head with the audio clock, one animation frame after another.
  follow() {
    if (this.state !== "playing") return;
    const tick = this.headTick();
    if (secondsAt(this.model, tick) >= this.model.seconds || tick >= this.roll.endTick()) {
      this.halt();
      this.position = 0;
      this.roll.setPlayTick(0);
      this.setState("stopped");
      this.message("Played to the end.");
      this.updateTime();
      return;
    }
    this.roll.setPlayTick(tick, true);
    this.updateTime();
    requestAnimationFrame(() => this.follow());
  }

  halt() {
    if (this.synth) {
      this.synth.stopPlayer();
      this.synth.midiAllSoundsOff();
    }
    if (this.context && this.context.state === "running") this.context.suspend().then(() => this.setState(this.state));
  }

  pause() {
    if (this.state !== "playing") return;
    this.position = this.headTick();
    this.halt();
    this.setState("paused");
    this.roll.setPlayTick(this.position);
    this.updateTime();
  }

  stop() {
    const previous = this.state;
    if (previous === "playing" || previous === "loading") this.halt();
    this.position = 0;
    this.setState("stopped");
    if (this.model && previous !== "stopped") {
      this.roll.setPlayTick(0);
      this.updateTime();
    }
  }

  seekTo(tick) {
    this.position = tick;
    if (this.state === "playing") {
      this.synth.seekPlayer(Math.round(tick));
      this.startSeconds = secondsAt(this.model, tick);
      this.startTime = this.context.currentTime;
    } else if (this.state === "stopped") {
      this.setState("paused");
    }
    this.updateTime();
  }

  // ---- The sound font the user picks
  async useSoundFont(file) {
    const bytes = await file.arrayBuffer();
    if (!isSoundFont(bytes)) {
      this.message(`${file.name} is not a sound font (.sf2): the sound font in use stays.`);
      return;
    }
    const wasPlaying = this.state === "playing";
    if (wasPlaying) this.pause();
    if (this.synth) {
      try {
        const id = await this.synth.loadSFont(bytes.slice(0));
        this.synth.unloadSFont(this.fontId);
        this.fontId = id;
      } catch (error) {
        this.message(`${file.name} could not be loaded: ${error.message}`);
        return;
      }
    }
    soundFont.bytes = bytes;
    soundFont.name = file.name;
    soundFont.own = false;
    $("soundfont-name").textContent = `${file.name} (yours)`;
    this.message("");
    if (wasPlaying) this.play();
  }

  // ---- The WAV file
  wavName() {
    return `${baseName(this.song.name)}.wav`;
  }

  updateWavButton() {
    $("wav-render").disabled = Boolean(this.render) || !this.result || !this.result.midi;
  }

  // Puts the rendered WAV file of the song shown among its downloads (the page rebuilds that
  // list whenever it shows a song, and revokes its object URLs).
  offerWav() {
    const wav = this.result && this.wavs.get(this.result);
    const list = $("downloads");
    const old = list.querySelector("a[data-wav]");
    if (old) {
      URL.revokeObjectURL(old.href);
      old.parentElement.remove();
    }
    if (!wav) return;
    const item = document.createElement("li");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(wav.blob);
    a.download = wav.name;
    a.dataset.wav = "true";
    a.textContent = wav.name;
    item.append(a);
    list.append(item);
  }

  async renderWav() {
    if (this.render || !this.result || !this.result.midi) return;
    const result = this.result;
    const name = this.wavName();
    const progress = $("wav-progress");
    const status = $("wav-status");
    const cancel = $("wav-cancel");
    progress.value = 0;
    progress.hidden = false;
    cancel.hidden = false;
    this.render = { cancel: () => {} };
    this.updateWavButton();
    status.textContent = `Rendering ${name}…`;
    let cancelled = false;
    this.render.cancel = () => {
      cancelled = true;
    };
    try {
      const [model, font] = await Promise.all([songModel(this.ask, result), currentSoundFont()]);
      if (cancelled) throw Object.assign(new Error("cancelled"), { name: "AbortError" });
      this.render = renderWav({
        midi: result.midi,
        seconds: model.seconds,
        soundFont: font,
        onProgress: (done) => {
          progress.value = done;
          status.textContent = `Rendering ${name}: ${Math.floor(done * 100)} %`;
        },
      });
      const wav = await this.render.done;
      this.wavs.set(result, { blob: wav.blob, name });
      const peak = wav.peak > 0 ? 20 * Math.log10(wav.peak * wav.gain) : -Infinity;
      status.textContent = `${name}: ${clock(wav.frames / 44100)}, peak ${peak.toFixed(1)} dBFS, ready among the downloads.`;
      if (this.result === result) this.offerWav();
    } catch (error) {
      status.textContent = error.name === "AbortError" ? "Rendering cancelled." : `The WAV file could not be rendered: ${error.message}`;
    } finally {
      this.render = null;
      progress.hidden = true;
      cancel.hidden = true;
      this.updateWavButton();
    }
  }
}
