// The page answers while the dense 999-measure song of the benchmarks converts: from the moment
// its files are chosen (the input's change) until the song is shown (#outcome set),
// requestAnimationFrame comes at least every 50 ms on the page's main thread. Three rounds, each
// in a fresh page that has converted the same song once before: the page's code warm (the first
// conversion of a visit, before the code is compiled, is only reported, with its longest gap).
//
//   node tests/web/responsive_test.mjs
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { BUILD, WEB, launch, openPage, requireBuilt, run, scratch } from "./harness.mjs";
import { serve } from "./serve.mjs";

const LIMIT_MS = 50;
const ROUNDS = 3;

// The song converted once more in the page, its frames recorded from the input's change until
// the first frame after the outcome: {longest, at, frames, took, outcome}.
async function framesWhileConverting(page, files, songs) {
  await page.evaluate(() => {
    window.frames_ = [];
    window.shown_ = window.chosen_ = null;
    window.stopFrames_ = false;
    // When each frame's callback runs (the frame's own time stamp is when it was due).
    const tick = () => {
      window.frames_.push(performance.now());
      if (!window.stopFrames_) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const observer = new MutationObserver(() => {
      const outcome = document.getElementById("outcome").dataset.outcome;
      if (outcome && window.chosen_) {
        window.shown_ = performance.now();
        window.stopFrames_ = true;
        observer.disconnect();
      }
    });
    observer.observe(document.getElementById("outcome"), { attributes: true });
    document.getElementById("files").addEventListener("change", () => (window.chosen_ = performance.now()), {
      capture: true,
      once: true,
    });
  });
  await new Promise((resolve) => setTimeout(resolve, 200));
  await (await page.$("#files")).uploadFile(...files);
  await page.waitForFunction(
    (songs) =>
      window.shown_ &&
      window.frames_.at(-1) > window.shown_ &&
      document.querySelectorAll("#song-list .result[data-outcome]").length >= songs,
    { timeout: 120_000 },
    songs,
  );
  const { frames, chosen, shown, outcome } = await page.evaluate(() => ({
    frames: window.frames_,
    chosen: window.chosen_,
    shown: window.shown_,
    outcome: document.getElementById("outcome").dataset.outcome,
  }));
  let longest = 0;
  let at = 0;
  // Gaps from the change on (the input's files are set before it, by the test).
  for (let i = 1; i < frames.length; i++) {
    if (frames[i] < chosen || frames[i - 1] >= shown) continue;
    const from = Math.max(frames[i - 1], chosen);
    if (frames[i] - from > longest) {
      longest = frames[i] - from;
      at = from - chosen;
    }
  }
  return { longest, at, frames: frames.filter((t) => t >= chosen && t <= shown).length, took: shown - chosen, outcome };
}

await run("responsive", async (report) => {
  requireBuilt(path.join(WEB, "index.html"), path.join(BUILD, "bench/write_song"));
  const dense = path.join(scratch("responsive"), "dense");
  execFileSync(path.join(BUILD, "bench/write_song"), [dense, "999"]);
  const files = fs.readdirSync(dense).map((f) => path.join(dense, f));
  const server = await serve(WEB);
  const browser = await launch();
  const errors = [];
  const describe = (r) =>
    `converted and shown in ${r.took.toFixed(0)} ms, ${r.frames} frames, longest gap ${r.longest.toFixed(1)} ms (from ${r.at.toFixed(0)} ms on)`;
  try {
    for (let round = 1; round <= ROUNDS; round++) {
      const page = await openPage(browser, server.url, { errors });
      const cold = await framesWhileConverting(page, files, 1);
      report.check(cold.outcome === "converted", `round ${round}: the dense song converts`, cold.outcome);
      const warm = await framesWhileConverting(page, files, 2);
      report.check(warm.outcome === "converted", `round ${round}: the dense song converts again`, warm.outcome);
      report.check(
        warm.longest <= LIMIT_MS,
        `round ${round}: a frame at least every ${LIMIT_MS} ms`,
        `${warm.longest.toFixed(1)} ms without one, from ${warm.at.toFixed(0)} ms on`,
      );
      report.note(`round ${round}: first of the visit ${describe(cold)}; again ${describe(warm)}`);
      await page.close();
    }
    report.check(errors.length === 0, "no uncaught error and no console error", errors.join("\n"));
  } finally {
    await browser.close();
    await server.close();
  }
});
