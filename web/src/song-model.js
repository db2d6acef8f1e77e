// The MIDI file model of a converted song, as the conversion worker reads it (readSong in
// src/web/torvin_web.cpp), asked for once per conversion result and shared by the piano roll
// and the player; and what both compute from it: times in seconds from the tempo map, and a
// note's line as the listing writes it.

const models = new WeakMap(); // result -> Promise(model)

// The model of result.midi: {division, tracks, tempos, bars, markers, endTime, seconds}.
export function songModel(ask, result) {
  if (!result || !result.midi) return Promise.resolve(null);
  let model = models.get(result);
  if (!model) {
    model = ask({ type: "song", midi: result.midi.slice().buffer, layout: result.layout }).then(({ song }) => {
      if (song.error) throw new Error(song.error);
      return withTempoMap(song);
    });
    models.set(result, model);
  }
  return model;
}

// Adds the tempo map in seconds: each change's start in seconds and seconds per tick.
export function withTempoMap(model) {
  const tempos = model.tempos.length ? model.tempos : [{ time: 0, microsecondsPerQuarter: 500000 }];
  let seconds = 0;
  let last = { time: 0, secondsPerTick: 0.5 / model.division };
  model.tempoMap = [];
  for (const tempo of tempos) {
    seconds += (tempo.time - last.time) * last.secondsPerTick;
    last = { time: tempo.time, seconds, secondsPerTick: tempo.microsecondsPerQuarter / 1e6 / model.division };
    model.tempoMap.push(last);
  }
  if (model.tempoMap[0].time > 0) model.tempoMap.unshift({ time: 0, seconds: 0, secondsPerTick: 0.5 / model.division });
  return model;
}

function segmentAt(map, key, value) {
  let lo = 0;
  let hi = map.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (map[mid][key] <= value) lo = mid;
    else hi = mid - 1;
  }
  return map[lo];
}

export function secondsAt(model, tick) {
  const s = segmentAt(model.tempoMap, "time", tick);
  return s.seconds + (tick - s.time) * s.secondsPerTick;
}

export function tickAt(model, seconds) {
  const s = segmentAt(model.tempoMap, "seconds", seconds);
  return s.time + (seconds - s.seconds) / s.secondsPerTick;
}

// ---- The listing's note line: time, key name, velocity, duration in columns of 8, 5, 10, 10.
const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export function keyName(key) {
  return NOTE_NAMES[key % 12] + String(Math.floor(key / 12) - 1);
}

export function listingLine(start, duration, key, velocity) {
  return (
    String(start).padStart(8) +
    keyName(key).padStart(5) +
    String(velocity).padStart(10) +
    String(duration).padStart(10)
  );
}

// What a track plays, as the lane shows it: "Drums" on channel index 9, else its program's name.
export function instrumentOf(track) {
  if (track.channel === 9) return "Drums";
  return track.instrument || (track.program >= 0 ? `Program ${track.program + 1}` : "");
}
