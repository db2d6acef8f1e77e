// The piano roll's frame time on the dense 999-measure song (72,290 notes) in headless
// Chromium: one frame of the roll timed with performance.now, with and without the raster
// that a readback of one pixel forces, for the whole song in view, the first zoom scrolled
// through the song, and the closest zoom, each drawn anew (as after a zoom or a scroll); and
// the frames of a play head moving over an unchanged view, which draw nothing but move the
// head's element. At
// device pixel ratios 1 and 2. Reports, does not fail: the goal is a frame within 16 ms.
//
//   node bench/web_roll_frame.mjs      (after scripts/web.sh; builds bench_inputs if missing)
import fs from "node:fs";
import path from "node:path";
import { convert, denseSong, start } from "../tests/web/roll_player_support.mjs";

const exchange = denseSong();
const session = await start();
const rows = [];
try {
  for (const ratio of [1, 2]) {
    const page = await session.browser.newPage();
    await page.setViewport({ width: 1280, height: 900, deviceScaleFactor: ratio });
    await page.goto(session.server.url);
    await convert(page, exchange);
    const figures = await page.evaluate(async () => {
      const { views } = await import("/src/views.js");
      const roll = views[0];
      const time = (fn) => {
        const t = performance.now();
        fn();
        return performance.now() - t;
      };
      const raster = () => roll.context.getImageData(0, 0, 1, 1);
      const frame = () => (roll.invalidate(), roll.draw());
      const stats = (values) => {
        const sorted = [...values].sort((a, b) => a - b);
        return { median: sorted[sorted.length >> 1], max: sorted[sorted.length - 1] };
      };
      // Each view drawn 40 times: the draw alone, then the draw and its raster.
      const view = (setUp) => {
        setUp();
        const draw = [];
        const whole = [];
        for (let i = 0; i < 40; i++) {
          draw.push(time(frame));
          raster(); // not timed: the raster of that frame, which would fall into the next one
          whole.push(time(() => (frame(), raster())));
        }
        return { draw: stats(draw), withRaster: stats(whole) };
      };
      const result = { notes: roll.lanes.reduce((n, l) => n + l.track.starts.length, 0), width: roll.viewWidth() };
      roll.fit();
      result.firstFrame = time(() => (frame(), raster()));
      result.wholeSong = view(() => roll.fit());
      // The play head crossing the whole song's view, the scene unchanged.
      const head = [];
      for (let i = 0; i < 60; i++) {
        roll.setPlayTick((roll.endTick() * i) / 60);
        head.push(time(() => (roll.draw(), raster())));
      }
      result.head = stats(head);
      // The first zoom, scrolled from start to end in 60 steps, each step drawn and rastered.
      roll.layout(true);
      const steps = [];
      for (let i = 0; i <= 60; i++) {
        roll.setScroll(((roll.contentWidth() - roll.viewWidth()) * i) / 60);
        steps.push(time(() => (frame(), raster())));
      }
      result.scrolled = stats(steps);
      result.closest = view(() => roll.zoomAt(1e6, roll.viewWidth() / 2));
      return result;
    });
    rows.push({ ratio, ...figures });
    await page.close();
  }
} finally {
  await session.close();
  fs.rmSync(path.dirname(path.dirname(exchange)), { recursive: true, force: true });
}

const ms = (v) => `${v.toFixed(1)} ms`;
for (const r of rows) {
  console.log(`device pixel ratio ${r.ratio}, view ${r.width} px, ${r.notes} notes`);
  console.log(`  first frame (whole song, cold)       ${ms(r.firstFrame)}`);
  for (const [name, v] of [
    ["whole song", r.wholeSong],
    ["closest zoom", r.closest],
  ])
    console.log(
      `  ${name.padEnd(12)} draw median ${ms(v.draw.median)} max ${ms(v.draw.max)}; with raster median ${ms(v.withRaster.median)} max ${ms(v.withRaster.max)}`,
    );
  console.log(`  first zoom scrolled end to end, with raster: median ${ms(r.scrolled.median)} max ${ms(r.scrolled.max)}`);
  console.log(`  play head over the whole song, with raster: median ${ms(r.head.median)} max ${ms(r.head.max)}`);
}
const worst = Math.max(...rows.flatMap((r) => [r.wholeSong.withRaster.max, r.closest.withRaster.max, r.scrolled.max, r.head.max]));
console.log(`worst warm frame ${ms(worst)} (goal: within 16 ms)`);
