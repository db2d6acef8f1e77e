// The piano roll of a converted song: a lane per track (numbered as the listing numbers them,
// with the track's name and General MIDI instrument), the conductor track's markers, bars and
// beats and tempo along the top, the notes as bars (darker for a harder note), zoom around the
// pointer, horizontal scrolling, and a click on a note showing its line of the listing.
//
// Only what is in view is drawn: a binary search finds the first note of each lane that can
// reach into the view, and notes narrower than a pixel on a column and key already drawn are
// skipped, so that a frame of a song of 70,000 notes costs what the view holds.
//
// The canvas lies under a transparent scrolling box (#roll-scroller) as wide as the song at
// the current zoom: the box gives the native scroll bar, wheel and touch scrolling and takes
// the pointer; the canvas, as wide as the view, is drawn from the box's scroll position.
import { instrumentOf, listingLine, songModel } from "./song-model.js";

const MARKER_H = 20;
const BAR_H = 18;
const TEMPO_H = 28;
export const TOP_H = MARKER_H + BAR_H + TEMPO_H;
const LANE_GAP = 4;
const MIN_LANE_H = 40;
const MIN_LANE_KEYS = 12;
const KEY_H = 4;
const SHADES = 8;
const MAX_PIXELS_PER_TICK = 8;
const MAX_CONTENT_WIDTH = 16_000_000; // well inside what a browser lays out
const RIGHT_PAD = 24;

const $ = (id) => document.getElementById(id);

function firstAtOrAfter(values, value) {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (values[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// An opaque colour given as hue, saturation and lightness, as the 32-bit word of its pixel in an
// ImageData (bytes R, G, B, A in memory order, read as one little-endian word).
function rgbaWord(hue, saturation, lightness) {
  const a = saturation * Math.min(lightness, 1 - lightness);
  const f = (n) => {
    const k = (n + hue / 30) % 12;
    return Math.round(255 * (lightness - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  const bytes = new Uint8Array([f(0), f(8), f(4), 255]);
  return new Uint32Array(bytes.buffer)[0];
}

export class PianoRoll {
  constructor() {
    this.model = null;
    this.lanes = [];
    this.pixelsPerTick = 0.1;
    this.scrollX = 0;
    this.playTick = -1;
    this.selected = null; // {lane, index}
    this.onSeek = null; // set by the player: called with a tick when the ruler is clicked
    this.pending = 0;
    this.frame = 0;
    this.occupied = new Uint8Array(0);
    // Per velocity shade, the note bars of the lane being drawn: x, y, width.
    this.rects = Array.from({ length: SHADES }, () => new Float64Array(3 * 1024));
    this.counts = new Int32Array(SHADES);
  }

  // ---- Set-up
  mount({ ask }) {
    this.ask = ask;
    this.section = $("roll-section");
    this.root = $("roll");
    this.canvas = $("roll-canvas");
    this.head = $("roll-head");
    this.scroller = $("roll-scroller");
    this.spacer = this.scroller.firstElementChild;
    this.laneList = $("roll-lanes");
    this.status = $("roll-status");
    this.markerList = $("roll-markers");
    this.context = this.canvas.getContext("2d", { alpha: false });

    $("roll-zoom-in").addEventListener("click", () => this.zoomAt(1.5, this.viewWidth() / 2));
    $("roll-zoom-out").addEventListener("click", () => this.zoomAt(1 / 1.5, this.viewWidth() / 2));
    $("roll-fit").addEventListener("click", () => this.fit());
    this.scroller.addEventListener("scroll", () => {
      if (Math.abs(this.scroller.scrollLeft - Math.round(this.scrollX)) >= 1) {
        this.scrollX = this.scroller.scrollLeft;
        this.publish();
        this.requestDraw();
      }
    });
    this.scroller.addEventListener(
      "wheel",
      (event) => {
        if (!event.ctrlKey || !this.model) return;
        event.preventDefault();
        const delta = event.deltaMode === 1 ? event.deltaY * 16 : event.deltaY;
        this.zoomAt(Math.exp(-delta * 0.002), event.clientX - this.scroller.getBoundingClientRect().left);
      },
      { passive: false },
    );
    this.scroller.addEventListener("click", (event) => this.click(event));
    this.scroller.addEventListener("keydown", (event) => this.scrollerKey(event));
    this.laneList.addEventListener("keydown", (event) => this.laneKey(event));
    new ResizeObserver(() => this.layout()).observe(this.scroller);
    matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
      this.readColours();
      this.requestDraw();
    });
  }

  show(song, result) {
    const token = ++this.pending;
    if (!result.midi) {
      this.section.hidden = true;
      this.model = null;
      return;
    }
    songModel(this.ask, result).then(
      (model) => {
        if (token !== this.pending) return;
        this.section.hidden = false;
        this.setModel(model);
      },
      (error) => {
        if (token !== this.pending) return;
        this.section.hidden = false;
        this.setModel(null);
        this.status.textContent = `The MIDI file could not be read: ${error.message}`;
      },
    );
  }

  setModel(model) {
    this.model = model;
    this.selected = null;
    this.playTick = -1;
    this.status.textContent = "";
    this.buildLanes();
    this.buildMarkers();
    this.readColours();
    this.scrollX = 0;
    this.layout(true);
    const m = model || { bars: [], markers: [] };
    const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;
    this.scroller.setAttribute(
      "aria-label",
      `Piano roll: ${plural(this.lanes.length, "track")}, ${plural(m.bars.length, "bar")}, ${plural(m.markers.length, "marker")}`,
    );
    this.root.dataset.ready = model ? "true" : "false";
  }

  buildLanes() {
    this.lanes = [];
    const items = [];
    const tracks = this.model ? this.model.tracks.filter((t) => t.channel >= 0 || t.starts.length) : [];
    let top = TOP_H;
    for (const track of tracks) {
      let low = 127;
      let high = 0;
      let longest = 0;
      for (let i = 0; i < track.keys.length; i++) {
        low = Math.min(low, track.keys[i]);
        high = Math.max(high, track.keys[i]);
        longest = Math.max(longest, track.durations[i]);
      }
      if (!track.keys.length) {
        low = 60;
        high = 60;
      }
      // Narrow ranges are widened around their middle so a lane never gets too thin.
      if (high - low + 1 < MIN_LANE_KEYS) {
        const middle = (low + high) >> 1;
        low = Math.max(0, middle - MIN_LANE_KEYS / 2);
        high = Math.min(127, low + MIN_LANE_KEYS - 1);
      }
      const keysHeight = (high - low + 1) * KEY_H;
      const height = Math.max(MIN_LANE_H, keysHeight);
      const lane = { track, low, high, longest, top, height, keysTop: top + Math.floor((height - keysHeight) / 2) };
      this.lanes.push(lane);
      top += height + LANE_GAP;

      const instrument = instrumentOf(track);
      const channel = `ch ${track.channel + 1}`;
      const count = `${track.starts.length} note${track.starts.length === 1 ? "" : "s"}`;
      const item = document.createElement("li");
      item.className = "roll-lane";
      item.tabIndex = 0;
      item.style.height = `${height}px`;
      item.dataset.track = String(track.number);
      const title = document.createElement("span");
      title.className = "roll-lane-title";
      const number = document.createElement("b");
      number.textContent = String(track.number);
      title.append(number, " ", track.name || instrument);
      const detail = document.createElement("span");
      detail.className = "roll-lane-detail";
      detail.textContent = track.name ? `${instrument}, ${channel}` : `${channel}, ${count}`;
      item.append(title, detail);
      item.setAttribute(
        "aria-label",
        `Track ${track.number}${track.name ? ` ${track.name}` : ""}: ${instrument}, channel ${track.channel + 1}, ${count}`,
      );
      item.setAttribute("aria-describedby", "roll-help");
      items.push(item);
    }
    this.contentHeight = top;
    this.laneList.replaceChildren(...items);
  }

  buildMarkers() {
    const markers = this.model ? this.model.markers : [];
    this.markerList.replaceChildren(
      ...markers.map((marker) => {
        const item = document.createElement("li");
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = marker.text;
        button.dataset.tick = String(marker.time);
        button.addEventListener("click", () => {
          this.reveal(marker.time, 0.1);
          this.seek(marker.time);
        });
        item.append(button);
        return item;
      }),
    );
    $("roll-markers-box").hidden = !markers.length;
  }

  readColours() {
    this.sceneVersion = (this.sceneVersion || 0) + 1;
    const style = getComputedStyle(this.root);
    const v = (name) => style.getPropertyValue(name).trim();
    this.colours = {
      background: v("--roll-bg"),
      laneA: v("--roll-lane-a"),
      laneB: v("--roll-lane-b"),
      top: v("--roll-top"),
      grid: v("--roll-grid"),
      bar: v("--roll-bar"),
      beat: v("--roll-beat"),
      text: v("--roll-text"),
      marker: v("--roll-marker"),
      tempo: v("--roll-tempo"),
      head: v("--roll-head"),
      select: v("--roll-select"),
    };
    const soft = parseFloat(v("--roll-note-soft")) || 80;
    const hard = parseFloat(v("--roll-note-hard")) || 30;
    const saturation = parseFloat(v("--roll-note-saturation")) || 70;
    // Per lane a hue; per velocity eighth a lightness from the soft end to the hard one.
    for (const [i, lane] of this.lanes.entries()) {
      const hue = (i * 67 + 200) % 360;
      lane.shades = [];
      lane.pixels = []; // the same colours as words of an ImageData's pixels
      for (let s = 0; s < SHADES; s++) {
        const lightness = soft + ((hard - soft) * s) / (SHADES - 1);
        lane.shades.push(`hsl(${hue} ${saturation}% ${lightness.toFixed(1)}%)`);
        lane.pixels.push(rgbaWord(hue, saturation / 100, lightness / 100));
      }
    }
    this.font = `12px ${style.fontFamily || "sans-serif"}`;
  }

  // ---- Geometry
  viewWidth() {
    return this.scroller.clientWidth;
  }

  endTick() {
    const m = this.model;
    if (!m) return 1;
    const last = m.bars[m.bars.length - 1];
    return Math.max(1, last ? last.start + last.length : m.endTime);
  }

  limits() {
    const end = this.endTick();
    const width = Math.max(1, this.viewWidth() - RIGHT_PAD);
    const fit = width / end;
    const max = Math.min(MAX_PIXELS_PER_TICK, MAX_CONTENT_WIDTH / end);
    return { fit, min: Math.min(fit, max), max };
  }

  contentWidth() {
    return Math.ceil(this.endTick() * this.pixelsPerTick) + RIGHT_PAD;
  }

  // Lays the scrolling box and the canvas out for the view's size; on a new song, chooses the
  // first zoom: the whole song when a bar gets at least 24 pixels so, else 48 pixels a bar.
  layout(fresh = false) {
    if (!this.model || this.section.hidden) return;
    const { fit, min, max } = this.limits();
    if (fresh) {
      const bar = this.model.bars.length ? this.model.bars[0].length : this.model.division * 4;
      this.pixelsPerTick = fit * bar >= 24 ? fit : Math.min(max, 48 / bar);
    }
    this.pixelsPerTick = Math.min(max, Math.max(min, this.pixelsPerTick));
    this.spacer.style.width = `${this.contentWidth()}px`;
    this.spacer.style.height = `${this.contentHeight}px`;
    this.setScroll(this.scrollX);
    this.draw();
  }

  setScroll(x) {
    const max = Math.max(0, this.contentWidth() - this.viewWidth());
    this.scrollX = Math.min(max, Math.max(0, x));
    this.scroller.scrollLeft = this.scrollX;
    this.publish();
    this.requestDraw();
  }

  // Zooms by factor, keeping the tick at viewX (pixels from the view's left edge) in place.
  zoomAt(factor, viewX) {
    if (!this.model) return;
    const tick = (this.scrollX + viewX) / this.pixelsPerTick;
    const { min, max } = this.limits();
    this.pixelsPerTick = Math.min(max, Math.max(min, this.pixelsPerTick * factor));
    this.spacer.style.width = `${this.contentWidth()}px`;
    this.setScroll(tick * this.pixelsPerTick - viewX);
  }

  fit() {
    if (!this.model) return;
    this.pixelsPerTick = this.limits().fit;
    this.spacer.style.width = `${this.contentWidth()}px`;
    this.setScroll(0);
  }

  tickAtViewX(x) {
    return (this.scrollX + x) / this.pixelsPerTick;
  }

  // Scrolls so that tick stands at `at` (a fraction of the view's width) when it is outside
  // the view's middle 80 %.
  reveal(tick, at = 0.1) {
    const w = this.viewWidth();
    const x = tick * this.pixelsPerTick - this.scrollX;
    if (x < w * 0.05 || x > w * 0.9) this.setScroll(tick * this.pixelsPerTick - w * at);
  }

  // The point of the page (client coordinates) at the middle of a track's note that starts at
  // tick with key, scrolled into view first: for tests and the keyboard.
  pointOfNote(trackNumber, start, key) {
    const lane = this.lanes.find((l) => l.track.number === trackNumber);
    if (!lane) return null;
    const t = lane.track;
    for (let i = firstAtOrAfter(t.starts, start); i < t.starts.length && t.starts[i] === start; i++) {
      if (t.keys[i] !== key) continue;
      const middle = start + t.durations[i] / 2;
      this.reveal(middle, 0.5);
      this.draw();
      this.laneList.children[this.lanes.indexOf(lane)].scrollIntoView({ block: "nearest" });
      const box = this.scroller.getBoundingClientRect();
      return {
        x: box.left + middle * this.pixelsPerTick - this.scrollX,
        y: box.top + lane.keysTop + (lane.high - key) * KEY_H + KEY_H / 2,
      };
    }
    return null;
  }

  // ---- The play head, set by the player
  setPlayTick(tick, follow = false) {
    this.playTick = tick;
    if (follow && tick >= 0 && this.model) {
      const x = tick * this.pixelsPerTick - this.scrollX;
      if (x < 0 || x > this.viewWidth() - 20) this.setScroll(tick * this.pixelsPerTick - 40);
    }
    this.publish();
    this.requestDraw();
  }

  seek(tick) {
    const t = Math.max(0, Math.min(Math.round(tick), this.endTick()));
    this.setPlayTick(t);
    if (this.onSeek) this.onSeek(t);
  }

  // ---- Pointer and keyboard
  laneAtY(y) {
    return this.lanes.findIndex((l) => y >= l.top && y < l.top + l.height);
  }

  click(event) {
    if (!this.model) return;
    const box = this.scroller.getBoundingClientRect();
    const x = event.clientX - box.left;
    const y = event.clientY - box.top;
    if (y < TOP_H) {
      this.seek(this.tickAtViewX(x));
      return;
    }
    const laneIndex = this.laneAtY(y);
    if (laneIndex < 0) return;
    const lane = this.lanes[laneIndex];
    const key = lane.high - Math.floor((y - lane.keysTop) / KEY_H);
    const tick = this.tickAtViewX(x);
    const index = this.noteAt(lane, tick, key);
    if (index < 0) {
      this.select(null);
      this.status.textContent = `Track ${lane.track.number}: no note there.`;
      return;
    }
    this.select({ lane: laneIndex, index });
  }

  // The note of the lane under (tick, key): one sounding there on that key, else one within two
  // pixels of it; the latest to start wins.
  noteAt(lane, tick, key) {
    const t = lane.track;
    const slack = 2 / this.pixelsPerTick;
    let best = -1;
    let bestScore = Infinity;
    const last = firstAtOrAfter(t.starts, tick + slack + 1) - 1;
    for (let i = last; i >= 0 && t.starts[i] >= tick - lane.longest - slack; i--) {
      const start = t.starts[i];
      const end = start + Math.max(t.durations[i], 1 / this.pixelsPerTick);
      const off = tick < start ? start - tick : tick > end ? tick - end : 0;
      const keyOff = Math.abs(t.keys[i] - key);
      if (off > slack || keyOff > 1) continue;
      const score = keyOff * 1e9 + off;
      if (score < bestScore) {
        bestScore = score;
        best = i;
      }
    }
    return best;
  }

  select(selection) {
    this.selected = selection;
    if (selection) {
      const lane = this.lanes[selection.lane];
      const t = lane.track;
      const i = selection.index;
      const line = listingLine(t.starts[i], t.durations[i], t.keys[i], t.velocities[i]);
      const code = document.createElement("code");
      code.className = "roll-line";
      code.textContent = line;
      this.status.replaceChildren(`Track ${t.number}, ${instrumentOf(t)}: `, code);
      this.status.dataset.track = String(t.number);
    }
    this.requestDraw();
  }

  scrollerKey(event) {
    if (!this.model || event.ctrlKey || event.metaKey || event.altKey) return;
    const w = this.viewWidth();
    const moves = {
      ArrowLeft: -w / 10,
      ArrowRight: w / 10,
      PageUp: -w * 0.9,
      PageDown: w * 0.9,
      Home: -Infinity,
      End: Infinity,
    };
    if (event.key in moves) {
      event.preventDefault();
      const to = this.scrollX + moves[event.key];
      this.setScroll(Number.isFinite(to) ? to : to > 0 ? this.contentWidth() : 0);
    } else if (this.zoomKey(event, w / 2)) {
      event.preventDefault();
    }
  }

  zoomKey(event, viewX) {
    if (event.key === "+" || event.key === "=") this.zoomAt(1.5, viewX);
    else if (event.key === "-" || event.key === "_") this.zoomAt(1 / 1.5, viewX);
    else return false;
    return true;
  }

  // On a lane: left and right step through its notes (each shown as its listing line), Home and
  // End go to its first and last, up and down move to the lane above and below.
  laneKey(event) {
    const item = event.target.closest(".roll-lane");
    if (!item || !this.model || event.ctrlKey || event.metaKey || event.altKey) return;
    const laneIndex = [...this.laneList.children].indexOf(item);
    const lane = this.lanes[laneIndex];
    const count = lane.track.starts.length;
    const current = this.selected && this.selected.lane === laneIndex ? this.selected.index : -1;
    let next = null;
    switch (event.key) {
      case "ArrowRight":
        next = current < 0 ? firstAtOrAfter(lane.track.starts, this.tickAtViewX(0)) : current + 1;
        break;
      case "ArrowLeft":
        next = current < 0 ? firstAtOrAfter(lane.track.starts, this.tickAtViewX(this.viewWidth())) - 1 : current - 1;
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = count - 1;
        break;
      case "ArrowUp":
      case "ArrowDown": {
        event.preventDefault();
        const to = this.laneList.children[laneIndex + (event.key === "ArrowUp" ? -1 : 1)];
        if (to) to.focus();
        return;
      }
      default:
        if (this.zoomKey(event, this.viewWidth() / 2)) event.preventDefault();
        return;
    }
    event.preventDefault();
    if (!count) return;
    next = Math.max(0, Math.min(count - 1, next));
    this.select({ lane: laneIndex, index: next });
    this.reveal(lane.track.starts[next], 0.3);
  }

  // ---- Drawing
  requestDraw() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  // Forgets the drawn scene, so that the next frame draws it anew.
  invalidate() {
    this.sceneKey = "";
  }

  // A frame: the canvas (lanes, notes, ruler) drawn anew when zoom, scroll, size, selection or
  // colours changed since it was last drawn; the play head is an element of its own over it,
  // so that a head moving over an unchanged view costs no drawing.
  draw() {
    if (!this.model || this.section.hidden) return;
    const width = this.viewWidth();
    const height = this.contentHeight;
    const ratio = window.devicePixelRatio || 1;
    const canvas = this.canvas;
    const pixelWidth = Math.max(1, Math.round(width * ratio));
    const pixelHeight = Math.max(1, Math.round(height * ratio));
    if (canvas.width !== pixelWidth || canvas.height !== pixelHeight) {
      canvas.width = pixelWidth;
      canvas.height = pixelHeight;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      this.sceneKey = "";
    }
    const selected = this.selected ? `${this.selected.lane}:${this.selected.index}` : "";
    const key = `${this.pixelsPerTick}|${this.scrollX}|${ratio}|${selected}|${this.sceneVersion}`;
    if (key !== this.sceneKey) {
      const g = this.context;
      g.setTransform(ratio, 0, 0, ratio, 0, 0);
      g.fillStyle = this.colours.background;
      g.fillRect(0, 0, width, height);
      const from = this.scrollX / this.pixelsPerTick;
      const to = (this.scrollX + width) / this.pixelsPerTick;
      this.drawLanes(g, width, from, to);
      this.drawTop(g, width, from, to);
      this.sceneKey = key;
    }
    const x = Math.round(this.playTick * this.pixelsPerTick - this.scrollX);
    const head = this.head;
    head.hidden = !(this.playTick >= 0 && x >= -1 && x <= width + 1);
    head.style.height = `${height}px`;
    head.style.transform = `translateX(${x - 1}px)`;
    this.publish();
  }

  // The zoom, the scroll position and the play head on the roll's element, for tools that
  // drive the page.
  publish() {
    const d = this.root.dataset;
    d.pixelsPerTick = String(this.pixelsPerTick);
    d.scrollX = String(this.scrollX);
    d.playTick = String(Math.round(this.playTick));
    d.endTick = String(this.endTick());
  }

  xOf(tick) {
    return tick * this.pixelsPerTick - this.scrollX;
  }

  // The bars from the one holding tick `from` to the one holding `to`, every step-th of them.
  visibleBars(from, to, step = 1) {
    const bars = this.model.bars;
    let lo = 0;
    let hi = bars.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (bars[mid].start <= from) lo = mid;
      else hi = mid - 1;
    }
    const result = [];
    for (let i = lo - (lo % step); i < bars.length && bars[i].start <= to; i += step) result.push(i);
    return result;
  }

  // Every step-th bar, step a power of two, so that drawn bars stand at least `room` apart.
  barStep(room) {
    const bar = this.model.bars.length ? this.model.bars[0].length : this.model.division * 4;
    let step = 1;
    while (bar * step * this.pixelsPerTick < room && step < 1 << 20) step *= 2;
    return step;
  }

  drawTop(g, width, from, to) {
    const c = this.colours;
    const m = this.model;
    g.fillStyle = c.top;
    g.fillRect(0, 0, width, TOP_H);
    g.fillStyle = c.grid;
    g.fillRect(0, TOP_H - 1, width, 1);
    g.font = this.font;
    g.textBaseline = "middle";

    // Bars with their numbers, beats where there is room for them.
    const bars = m.bars;
    const lineStep = this.barStep(4);
    const labelStep = this.barStep(g.measureText(String(bars.length)).width + 8);
    for (const i of this.visibleBars(from, to, lineStep)) {
      const bar = bars[i];
      const x = Math.round(this.xOf(bar.start));
      g.fillStyle = c.bar;
      g.fillRect(x, MARKER_H, 1, BAR_H);
      const beat = (m.division * 4) / bar.denominator;
      if (lineStep === 1 && beat * this.pixelsPerTick >= 6) {
        g.fillStyle = c.beat;
        for (let t = bar.start + beat; t < bar.start + bar.length; t += beat)
          g.fillRect(Math.round(this.xOf(t)), MARKER_H + BAR_H - 5, 1, 5);
      }
      if (i % labelStep === 0) {
        g.fillStyle = c.text;
        g.fillText(String(i + 1), x + 3, MARKER_H + BAR_H / 2 - 1);
      }
    }

    // Markers along the top, each up to the next.
    const markers = m.markers;
    for (let i = 0; i < markers.length; i++) {
      const end = i + 1 < markers.length ? markers[i + 1].time : Infinity;
      if (end < from || markers[i].time > to) continue;
      const x = Math.round(this.xOf(markers[i].time));
      g.fillStyle = c.marker;
      g.fillRect(x, 1, 2, MARKER_H - 2);
      const room = Math.min(width, this.xOf(end)) - x - 6;
      if (room < 24) continue;
      g.save();
      g.beginPath();
      g.rect(x + 4, 0, room, MARKER_H);
      g.clip();
      g.fillText(markers[i].text, x + 4, MARKER_H / 2);
      g.restore();
    }

    // The tempo line between the song's slowest tempo (bottom) and its fastest (top).
    const tempos = m.tempos;
    if (!tempos.length) return;
    let slow = Infinity;
    let fast = 0;
    for (const t of tempos) {
      const bpm = 60e6 / t.microsecondsPerQuarter;
      slow = Math.min(slow, bpm);
      fast = Math.max(fast, bpm);
    }
    if (fast - slow < 10) {
      slow -= 5;
      fast += 5;
    }
    const top = MARKER_H + BAR_H;
    const yOf = (bpm) => top + TEMPO_H - 3 - ((bpm - slow) / (fast - slow)) * (TEMPO_H - 14);
    g.strokeStyle = c.tempo;
    g.fillStyle = c.tempo;
    g.lineWidth = 1.5;
    g.beginPath();
    let first = 0;
    for (let lo = 0, hi = tempos.length - 1; lo <= hi; ) {
      const mid = (lo + hi) >> 1;
      if (tempos[mid].time <= from) {
        first = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    let lastLabel = -Infinity;
    for (let i = first; i < tempos.length && tempos[i].time <= to; i++) {
      const bpm = 60e6 / tempos[i].microsecondsPerQuarter;
      const x0 = Math.max(0, this.xOf(tempos[i].time));
      const x1 = Math.min(width, i + 1 < tempos.length ? this.xOf(tempos[i + 1].time) : width);
      const y = yOf(bpm);
      if (i === first) g.moveTo(x0, y);
      else g.lineTo(x0, y);
      g.lineTo(x1, y);
      if (this.xOf(tempos[i].time) >= 0 && x0 - lastLabel >= 30) {
        lastLabel = x0;
        g.fillText(String(Math.round(bpm)), x0 + 3, top + 7);
      }
    }
    g.stroke();
  }

  pushRect(shade, x, y, w) {
    let buffer = this.rects[shade];
    const n = this.counts[shade];
    if (n + 3 > buffer.length) {
      const grown = new Float64Array(buffer.length * 2);
      grown.set(buffer);
      buffer = this.rects[shade] = grown;
    }
    buffer[n] = x;
    buffer[n + 1] = y;
    buffer[n + 2] = w;
    this.counts[shade] = n + 3;
  }

  drawLanes(g, width, from, to) {
    const c = this.colours;
    const ppt = this.pixelsPerTick;
    const scroll = this.scrollX;
    const lineStep = this.barStep(4);
    const barXs = this.visibleBars(from, to, lineStep).map((i) => Math.round(this.xOf(this.model.bars[i].start)));
    const columns = Math.max(1, Math.ceil(width));
    // Cleared as it is read: every mark is taken back when its run is drawn.
    if (this.occupied.length < columns * 128) this.occupied = new Uint8Array(columns * 128);
    const occupied = this.occupied;
    const rectHeight = KEY_H > 3 ? KEY_H - 1 : KEY_H;
    const counts = this.counts;
    // Marks of the narrow notes, a pixel per column and key, put on the canvas in one image.
    const height = this.contentHeight;
    if (!this.marks || this.marks.width !== columns || this.marks.height !== height) {
      this.marks = new ImageData(columns, height);
      this.marksCanvas = new OffscreenCanvas(columns, height);
      this.marksContext = this.marksCanvas.getContext("2d");
    }
    const pixels = new Uint32Array(this.marks.data.buffer);
    let anyMarked = false;
    for (const [laneIndex, lane] of this.lanes.entries()) {
      g.fillStyle = laneIndex % 2 ? c.laneB : c.laneA;
      g.fillRect(0, lane.top, width, lane.height);
      g.fillStyle = c.grid;
      for (const x of barXs) g.fillRect(x, lane.top, 1, lane.height);

      // Notes, from the first that can reach into view. Those about a pixel wide or less mark
      // their column and key (with the hardest velocity there); the marks are then drawn as runs
      // along each key, so that a zoomed-out view of a dense song costs a few rectangles a key.
      // All go out a velocity shade at a time.
      const t = lane.track;
      const starts = t.starts;
      const durations = t.durations;
      const keys = t.keys;
      const velocities = t.velocities;
      const top = lane.keysTop + lane.high * KEY_H;
      counts.fill(0);
      let marked = false;
      for (let i = firstAtOrAfter(starts, from - lane.longest); i < starts.length; i++) {
        const start = starts[i];
        if (start > to) break;
        if (start + durations[i] < from) continue;
        const x = start * ppt - scroll;
        let w = durations[i] * ppt;
        const shade = velocities[i] >> 4;
        if (w < 1.5) {
          const column = x < 0 ? 0 : x >= columns ? columns - 1 : x | 0;
          const cell = keys[i] * columns + column;
          if (occupied[cell] <= shade) occupied[cell] = shade + 1;
          marked = true;
          continue;
        }
        if (w > 3) w -= 1; // a gap between notes that follow each other
        this.pushRect(shade, x, top - keys[i] * KEY_H, w);
      }
      if (marked) {
        anyMarked = true;
        for (let key = lane.low; key <= lane.high; key++) {
          const row = key * columns;
          const y = top - key * KEY_H;
          for (let column = 0; column < columns; column++) {
            const value = occupied[row + column];
            if (!value) continue;
            occupied[row + column] = 0;
            const colour = lane.pixels[value - 1];
            for (let r = 0, at = y * columns + column; r < rectHeight; r++, at += columns) pixels[at] = colour;
          }
        }
      }
      for (let shade = 0; shade < SHADES; shade++) {
        const n = counts[shade];
        if (!n) continue;
        const buffer = this.rects[shade];
        g.fillStyle = lane.shades[shade];
        for (let k = 0; k < n; k += 3) g.fillRect(buffer[k], buffer[k + 1], buffer[k + 2], rectHeight);
      }
    }
    if (anyMarked) {
      this.marksContext.putImageData(this.marks, 0, 0);
      g.imageSmoothingEnabled = false;
      g.drawImage(this.marksCanvas, 0, 0);
      pixels.fill(0);
    }
    // The selected note, outlined.
    if (this.selected) {
      const lane = this.lanes[this.selected.lane];
      const i = this.selected.index;
      const t = lane.track;
      g.strokeStyle = c.select;
      g.lineWidth = 2;
      g.strokeRect(
        t.starts[i] * ppt - scroll - 1,
        lane.keysTop + (lane.high - t.keys[i]) * KEY_H - 1.5,
        Math.max(1, t.durations[i] * ppt) + 2,
        KEY_H + 2,
      );
    }
  }
}
