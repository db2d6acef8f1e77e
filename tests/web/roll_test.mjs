// The piano roll in headless Chromium: the demo's lanes (track numbers and instruments as its
// listing has them), its bars, beats and markers drawn where they fall, a click on a note
// showing that note's line of the listing, every note's line, zoom around the pointer (wheel,
// keys, buttons), scrolling and stepping through notes by keyboard, dark mode, and the dense
// 999-measure song.
//
//   node tests/web/roll_test.mjs      (after scripts/web.sh)
import fs from "node:fs";
import path from "node:path";
import { DEMO, assert, checks, convert, denseSong, listingNotes, openPage, start } from "./roll_player_support.mjs";

const { check, done } = checks();
const session = await start();

// What the demo's listing says of its tracks, and the instrument its lane must name.
const DEMO_TRACKS = [
  { track: 2, channel: 1, program: 65, instrument: "Alto Sax" },
  { track: 3, channel: 2, program: 71, instrument: "Clarinet" },
  { track: 6, channel: 5, program: 4, instrument: "Electric Piano 1" },
  { track: 7, channel: 6, program: 89, instrument: "Pad 2 (warm)" },
  { track: 8, channel: 7, program: 33, instrument: "Electric Bass (finger)" },
  { track: 9, channel: 10, program: 0, instrument: "Drums" }, // channel 10: the kit, not a program
];

async function download(page, suffix) {
  return page.evaluate(async (suffix) => {
    const a = [...document.querySelectorAll("#downloads a[download]")].find((x) => x.download.endsWith(suffix));
    return new TextDecoder("latin1").decode(await (await fetch(a.href)).arrayBuffer());
  }, suffix);
}

// The roll's state as its element shows it.
const rollState = (page) =>
  page.$eval("#roll", (e) => ({
    pixelsPerTick: Number(e.dataset.pixelsPerTick),
    scrollX: Number(e.dataset.scrollX),
    endTick: Number(e.dataset.endTick),
    playTick: Number(e.dataset.playTick),
  }));

// Colour of the canvas pixel at (x, y) in CSS pixels of the canvas.
const pixel = (page, x, y) =>
  page.evaluate(
    (x, y) => {
      const canvas = document.getElementById("roll-canvas");
      const ratio = canvas.width / canvas.clientWidth;
      return [...canvas.getContext("2d").getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data.slice(0, 3)];
    },
    x,
    y,
  );
const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);
const cssColour = (page, name) =>
  page.evaluate((name) => {
    const probe = document.createElement("div");
    probe.style.color = getComputedStyle(document.getElementById("roll")).getPropertyValue(name);
    document.body.append(probe);
    const rgb = getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
    probe.remove();
    return rgb;
  }, name);

const page = await openPage(session);
await convert(page, path.join(DEMO, "DEMO.EX"));
const slg = await download(page, ".SLG");
const listed = listingNotes(slg);

await check("the demo's lanes: one per track with notes, numbered and named as the listing has them", async () => {
  const lanes = await page.$$eval("#roll-lanes .roll-lane", (items) =>
    items.map((li) => ({ track: Number(li.dataset.track), text: li.innerText, label: li.getAttribute("aria-label"), tab: li.tabIndex })),
  );
  assert(lanes.length === DEMO_TRACKS.length, `lanes: ${JSON.stringify(lanes)}`);
  for (const [i, expected] of DEMO_TRACKS.entries()) {
    const lane = lanes[i];
    assert(lane.track === expected.track, `lane ${i} is track ${lane.track}, not ${expected.track}`);
    assert(lane.text.startsWith(`${expected.track} ${expected.instrument}`), `lane text "${lane.text}"`);
    assert(lane.text.includes(`ch ${expected.channel}`), `lane text "${lane.text}" lacks the channel`);
    assert(lane.text.includes(`${listed.get(expected.track).length} notes`), `lane text "${lane.text}" lacks the note count`);
    assert(lane.label.includes(expected.instrument) && lane.tab === 0, `lane ${expected.track} is not labelled and focusable`);
    // The listing's own word on channel and program.
    const block = slg.split("@Mtrk").find((b) => new RegExp(`^\\s+${expected.track}\\r?\\n`).test(b));
    assert(new RegExp(`@CH\\s+${expected.channel}\\r?\\n`).test(block), `the listing puts track ${expected.track} elsewhere`);
    assert(new RegExp(`PROG\\s+${expected.program}\\r?\\n`).test(block), `the listing gives track ${expected.track} another program`);
  }
  assert((await page.$eval(".roll-top-head", (e) => e.innerText)).startsWith("1 "), "the conductor's row is not track 1");
});

// Bars from the listing's time signatures, as the model lays them: a new bar at each one.
function barsOf(slgText, endTick) {
  const beats = [...slgText.matchAll(/^\s*(\d+) @BEAT\s+(\d+)\/(\d+)\r?$/gm)].map((m) => ({
    time: Number(m[1]),
    length: (Number(m[2]) * 96 * 4) / Number(m[3]),
    beat: (96 * 4) / Number(m[3]),
  }));
  const bars = [];
  for (let at = 0, next = 0, current = beats[0]; at < endTick; ) {
    while (next < beats.length && beats[next].time <= at) current = beats[next++];
    let length = current.length;
    if (next < beats.length && beats[next].time < at + length) length = beats[next].time - at;
    bars.push({ start: at, length, beat: current.beat });
    at += length;
  }
  return bars;
}

await check("bars and beats are drawn where the listing's time signatures put them", async () => {
  const state = await rollState(page);
  const lastNoteEnd = Math.max(...[...listed.values()].flat().map((n) => n.start + n.duration));
  const bars = barsOf(slg, lastNoteEnd);
  assert(state.endTick >= lastNoteEnd && bars[bars.length - 1].start < state.endTick, `end ${state.endTick}`);
  const label = await page.$eval("#roll-scroller", (e) => e.getAttribute("aria-label"));
  const drawnBars = Number(/(\d+) bars/.exec(label)[1]);
  assert(drawnBars === barsOf(slg, state.endTick).length, `"${label}": bars from the listing: ${barsOf(slg, state.endTick).length}`);
  const barColour = await cssColour(page, "--roll-bar");
  const beatColour = await cssColour(page, "--roll-beat");
  const top = await cssColour(page, "--roll-top");
  const width = await page.$eval("#roll-scroller", (e) => e.clientWidth);
  const xOf = (tick) => Math.round(tick * state.pixelsPerTick - state.scrollX);
  let seen = 0;
  for (const bar of bars) {
    if (xOf(bar.start) >= width) break;
    // Bar line across the bars row (from 20 to 38, above its numbers), a beat mark at its foot only.
    assert(same(await pixel(page, xOf(bar.start), 21), barColour), `no bar line at tick ${bar.start}`);
    if (bar.length > bar.beat) {
      assert(same(await pixel(page, xOf(bar.start + bar.beat), 36), beatColour), `no beat mark at ${bar.start + bar.beat}`);
      assert(same(await pixel(page, xOf(bar.start + bar.beat), 21), top), `a beat drawn as a bar at ${bar.start + bar.beat}`);
    }
    seen++;
  }
  assert(seen >= 20, `only ${seen} bars checked`);
});

await check("the markers are the listing's pattern starts, in order, and drawn at their ticks", async () => {
  const expected = [...slg.matchAll(/^\s*(\d+) @TXT (Mes\.\d+ .*?)\r?$/gm)].map((m) => ({ tick: Number(m[1]), text: m[2] }));
  assert(expected.length >= 8, `the listing has ${expected.length} pattern starts`);
  const shown = await page.$$eval("#roll-markers button", (b) => b.map((x) => ({ tick: Number(x.dataset.tick), text: x.textContent })));
  assert(JSON.stringify(shown) === JSON.stringify(expected), `markers ${JSON.stringify(shown)}`);
  const state = await rollState(page);
  const marker = await cssColour(page, "--roll-marker");
  for (const m of expected) {
    const x = Math.round(m.tick * state.pixelsPerTick - state.scrollX);
    assert(same(await pixel(page, x, 10), marker) || same(await pixel(page, x + 1, 10), marker), `no marker at ${m.tick}`);
  }
});

await check("a click on a note shows that note's line of the listing, and the note is drawn there", async () => {
  const laneA = await cssColour(page, "--roll-lane-a");
  const laneB = await cssColour(page, "--roll-lane-b");
  for (const { track } of DEMO_TRACKS) {
    const notes = listed.get(track);
    for (const note of [notes[0], notes[notes.length >> 1], notes[notes.length - 1]]) {
      const point = await page.evaluate(
        async (track, start, name) => {
          const { views } = await import("/src/views.js");
          const { keyName } = await import("/src/song-model.js");
          let key = 0;
          while (keyName(key) !== name) key++;
          return views[0].pointOfNote(track, start, key);
        },
        track,
        note.start,
        note.name,
      );
      assert(point, `track ${track}: no note at ${note.start} ${note.name}`);
      await page.mouse.click(point.x, point.y);
      // The roll draws in the next animation frame (the selected note marked): read it after.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const line = await page.$eval("#roll-status code", (e) => e.textContent);
      const status = await page.$eval("#roll-status", (e) => e.dataset.track);
      // Chords: another note of the same start and key may be listed first; the line must be one
      // of the listing's lines of that start and key, and this one where it is the only one.
      const candidates = notes.filter((n) => n.start === note.start && n.name === note.name).map((n) => n.line);
      assert(candidates.includes(line) && status === String(track), `track ${track}: "${line}" is not "${note.line}"`);
      const box = await page.$eval("#roll-canvas", (e) => e.getBoundingClientRect().toJSON());
      const colour = await pixel(page, point.x - box.x, point.y - box.y);
      assert(!same(colour, laneA) && !same(colour, laneB), `track ${track}: nothing drawn under the click at ${note.start}`);
    }
  }
  // Away from any note: no line.
  const box = await page.$eval("#roll-scroller", (e) => e.getBoundingClientRect().toJSON());
  const lane = await page.$eval("#roll-lanes .roll-lane", (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.click(box.x + 3, lane.y + 2);
  assert((await page.$("#roll-status code")) === null, "a line shown for a click on no note");
});

await check("every note's line in the page is the listing's line of that note", async () => {
  const lines = await page.evaluate(async () => {
    const { views } = await import("/src/views.js");
    const { listingLine } = await import("/src/song-model.js");
    return views[0].lanes.map((lane) => {
      const t = lane.track;
      return [t.number, Array.from(t.starts, (s, i) => listingLine(s, t.durations[i], t.keys[i], t.velocities[i]))];
    });
  });
  for (const [track, own] of lines) {
    const expected = listed.get(track).map((n) => n.line);
    assert(JSON.stringify([...own].sort()) === JSON.stringify([...expected].sort()), `track ${track} differs`);
  }
});

const tickUnder = (state, viewX) => (state.scrollX + viewX) / state.pixelsPerTick;

await check("ctrl and the wheel zoom around the pointer: the tick under it stays", async () => {
  await page.click("#roll-zoom-in");
  await page.click("#roll-zoom-in");
  await page.$eval("#roll", (e) => e.scrollIntoView({ block: "center" }));
  const box = await page.$eval("#roll-scroller", (e) => e.getBoundingClientRect().toJSON());
  for (const [viewX, deltaY] of [
    [400, -300],
    [150, -500],
    [700, 200],
    [300, -800],
    [600, 600],
  ]) {
    const before = await rollState(page);
    await page.mouse.move(box.x + viewX, box.y + 120);
    await page.keyboard.down("Control");
    await page.mouse.wheel({ deltaY });
    await page.keyboard.up("Control");
    await page.waitForFunction((ppt) => Number(document.getElementById("roll").dataset.pixelsPerTick) !== ppt, {}, before.pixelsPerTick);
    const after = await rollState(page);
    assert(deltaY < 0 ? after.pixelsPerTick > before.pixelsPerTick : after.pixelsPerTick < before.pixelsPerTick, "zoomed the wrong way");
    const drift = Math.abs(tickUnder(after, viewX) - tickUnder(before, viewX)) * after.pixelsPerTick;
    assert(drift <= 1, `the tick under the pointer moved ${drift.toFixed(2)} px (${viewX}, ${deltaY})`);
  }
});

await check("+ and - zoom around the middle, the buttons zoom, Whole song fits", async () => {
  await page.focus("#roll-scroller");
  const width = await page.$eval("#roll-scroller", (e) => e.clientWidth);
  for (const key of ["+", "+", "-", "=", "-"]) {
    const before = await rollState(page);
    await page.keyboard.press(key);
    const after = await rollState(page);
    const factor = after.pixelsPerTick / before.pixelsPerTick;
    assert(Math.abs(factor - (key === "-" ? 1 / 1.5 : 1.5)) < 1e-9, `${key}: zoom by ${factor}`);
    assert(Math.abs(tickUnder(after, width / 2) - tickUnder(before, width / 2)) * after.pixelsPerTick <= 1, `${key} moved the middle`);
  }
  const before = await rollState(page);
  await page.click("#roll-zoom-out");
  assert((await rollState(page)).pixelsPerTick < before.pixelsPerTick, "the zoom-out button did nothing");
  await page.click("#roll-fit");
  const fit = await rollState(page);
  assert(fit.scrollX === 0 && fit.endTick * fit.pixelsPerTick <= width, "the whole song does not fit the view");
  await page.click("#roll-zoom-out");
  assert((await rollState(page)).pixelsPerTick === fit.pixelsPerTick, "zoomed out past the whole song");
});

await check("the keyboard scrolls the roll and steps through a track's notes", async () => {
  for (let i = 0; i < 3; i++) await page.click("#roll-zoom-in");
  await page.focus("#roll-scroller");
  await page.keyboard.press("End");
  const end = await rollState(page);
  const width = await page.$eval("#roll-scroller", (e) => e.clientWidth);
  assert(end.scrollX > 0 && Math.abs(end.scrollX + width - (Math.ceil(end.endTick * end.pixelsPerTick) + 24)) <= 1, "End did not reach the end");
  await page.keyboard.press("Home");
  assert((await rollState(page)).scrollX === 0, "Home did not go back");
  await page.keyboard.press("ArrowRight");
  const right = await rollState(page);
  assert(Math.abs(right.scrollX - width / 10) <= 1, `ArrowRight scrolled ${right.scrollX}`);
  await page.keyboard.press("PageDown");
  assert(Math.abs((await rollState(page)).scrollX - right.scrollX - width * 0.9) <= 1, "PageDown");

  // A lane: Home and End give its first and last notes; right and left step; down moves on.
  await page.focus("#roll-lanes .roll-lane[data-track='3']");
  const clarinet = listed.get(3);
  const line = () => page.$eval("#roll-status code", (e) => e.textContent);
  await page.keyboard.press("Home");
  assert((await line()) === clarinet[0].line, "Home is not the first note");
  await page.keyboard.press("ArrowRight");
  assert((await line()) === clarinet[1].line, "ArrowRight is not the next note");
  await page.keyboard.press("End");
  assert((await line()) === clarinet[clarinet.length - 1].line, "End is not the last note");
  const shown = await rollState(page);
  const x = clarinet[clarinet.length - 1].start * shown.pixelsPerTick - shown.scrollX;
  assert(x >= 0 && x <= width, "the last note was not scrolled into view");
  await page.keyboard.press("ArrowLeft");
  assert((await line()) === clarinet[clarinet.length - 2].line, "ArrowLeft is not the note before");
  await page.keyboard.press("ArrowDown");
  assert((await page.evaluate(() => document.activeElement.dataset.track)) === "6", "ArrowDown did not reach track 6");
  await page.keyboard.press("ArrowUp");
  assert((await page.evaluate(() => document.activeElement.dataset.track)) === "3", "ArrowUp did not come back");
});

await check("no page error and no console error", async () => {
  assert(page.problems.length === 0, page.problems.join("\n"));
});
await page.close();

await check("dark mode: the roll's ground is dark, its notes and text stand out from it", async () => {
  const dark = await openPage(session, { dark: true });
  await convert(dark, path.join(DEMO, "DEMO.EX"));
  const luminance = ([r, g, b]) => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  const ground = await cssColour(dark, "--roll-lane-a");
  assert(luminance(ground) < 0.2, `lane ground ${ground}`);
  const head = await dark.$eval(".roll-lane", (e) => getComputedStyle(e).color.match(/\d+/g).slice(0, 3).map(Number));
  assert(luminance(head) > 0.6, `lane text ${head}`);
  const contrast = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05);
  // The hardest and the softest shade of the first lane.
  const shades = await dark.evaluate(async () => {
    const { views } = await import("/src/views.js");
    return [views[0].lanes[0].shades[0], views[0].lanes[0].shades[7]];
  });
  const rgb = await dark.evaluate((colours) => colours.map((c) => {
    const probe = document.createElement("div");
    probe.style.color = c;
    document.body.append(probe);
    const v = getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
    probe.remove();
    return v;
  }), shades);
  assert(contrast(rgb[1], ground) >= 3, `a hard note's contrast ${contrast(rgb[1], ground).toFixed(2)}`);
  assert(contrast(rgb[1], ground) > contrast(rgb[0], ground), "a hard note stands out less than a soft one");
  assert(dark.problems.length === 0, dark.problems.join("\n"));
  await dark.close();
});

await check("the dense 999-measure song: a lane per track with all its notes, drawn whole and scrolled", async () => {
  const dense = await openPage(session);
  const exchange = denseSong();
  try {
    await convert(dense, exchange);
    const listing = listingNotes(await download(dense, ".SLG"));
    const lanes = await dense.$$eval("#roll-lanes .roll-lane", (items) => items.map((li) => [Number(li.dataset.track), li.innerText]));
    let total = 0;
    for (const [track, text] of lanes) {
      total += listing.get(track).length;
      assert(text.includes(`${listing.get(track).length} notes`), `track ${track}: "${text}"`);
    }
    const withNotes = [...listing.values()].filter((notes) => notes.length).length;
    assert(total === 72290 && lanes.length === withNotes, `${total} notes in ${lanes.length} lanes`);
    // The whole song in view, then its end: every lane has note pixels both times.
    for (const key of ["fit", "End"]) {
      if (key === "fit") await dense.click("#roll-fit");
      else {
        await dense.click("#roll-zoom-in");
        await dense.focus("#roll-scroller");
        await dense.keyboard.press("End");
      }
      const filled = await dense.evaluate(async () => {
        const { views } = await import("/src/views.js");
        const roll = views[0];
        roll.draw();
        const ratio = roll.canvas.width / roll.canvas.clientWidth;
        return roll.lanes.map((lane) => {
          const data = roll.context.getImageData(0, Math.round(lane.top * ratio), roll.canvas.width, Math.round(lane.height * ratio)).data;
          const [r, g, b] = data;
          let other = 0;
          for (let i = 0; i < data.length; i += 4) if (Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) > 30) other++;
          return other;
        });
      });
      assert(filled.every((n) => n > 50), `${key}: lanes with few note pixels: ${filled}`);
    }
    assert(dense.problems.length === 0, dense.problems.join("\n"));
  } finally {
    fs.rmSync(path.dirname(path.dirname(exchange)), { recursive: true, force: true });
    await dense.close();
  }
});

await session.close();
done();
