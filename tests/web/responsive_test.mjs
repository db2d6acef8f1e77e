// The page answers while the dense 999-measure song of the benchmarks converts: from the moment
// its files are chosen (the input's change) until the song is shown (#outcome set),
// requestAnimationFrame comes at least every 50 ms on the page's main thread. Three rounds, each
// in a fresh page that has converted the same song once before (the page's code and fonts warm:
// the first conversion of a visit is the benchmark's, bench/web_bench.mjs); the longest gap of
// each is reported.
//
//   node tests/web/responsive_test.mjs
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { BUILD, WEB, launch, openPage, requireBuilt, run, scratch, upload } from "./harness.mjs";
import { serve } from "./serve.mjs";

const LIMIT_MS = 50;
const ROUNDS = 3;

await run("responsive", async (report) => {
  requireBuilt(path.join(WEB, "index.html"), path.join(BUILD, "bench/write_song"));
  const dense = path.join(scratch("responsive"), "dense");
  execFileSync(path.join(BUILD, "bench/write_song"), [dense, "999"]);
  const files = fs.readdirSync(dense).map((f) => path.join(dense, f));
  const server = await serve(WEB);
  const browser = await launch();
  const errors = [];
  try {
    for (let round = 1; round <= ROUNDS; round++) {
      const page = await openPage(browser, server.url, { errors });
      await upload(page, files, 1);
      // The frames, from before the files are chosen again until the outcome is set.
      await page.evaluate(() => {
        window.frames_ = [];
        // When each frame's callback runs (the frame's own time stamp is when it was due).
        const tick = () => {
          window.frames_.push(performance.now());
          if (!window.stopFrames_) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        new MutationObserver(() => {
          const outcome = document.getElementById("outcome").dataset.outcome;
          if (outcome && window.chosen_) {
            window.shown_ = performance.now();
            window.stopFrames_ = true;
          }
        }).observe(document.getElementById("outcome"), { attributes: true });
        document.getElementById("files").addEventListener("change", () => (window.chosen_ = performance.now()), {
          capture: true,
          once: true,
        });
      });
      await new Promise((resolve) => setTimeout(resolve, 200));
      await (await page.$("#files")).uploadFile(...files);
      // Until the first frame after the outcome, so that the gap to it counts too.
      await page.waitForFunction(() => window.shown_ && window.frames_.at(-1) > window.shown_, { timeout: 120_000 });
      const { frames, chosen, shown, outcome } = await page.evaluate(() => ({
        frames: window.frames_,
        chosen: window.chosen_,
        shown: window.shown_,
        outcome: document.getElementById("outcome").dataset.outcome,
      }));
      report.check(outcome === "converted", `round ${round}: the dense song converts`, outcome);
      let longest = 0;
      let at = 0;
      // Gaps from the change on (the input's files are set before it, by the test).
      for (let i = 1; i < frames.length; i++) {
        if (frames[i] < chosen || frames[i - 1] >= shown) continue;
        const from = Math.max(frames[i - 1], chosen);
        const gap = frames[i] - from;
        if (gap > longest) {
          longest = gap;
          at = from - chosen;
        }
      }
      const during = frames.filter((t) => t >= chosen && t <= shown).length;
      report.check(longest <= LIMIT_MS, `round ${round}: a frame at least every ${LIMIT_MS} ms`, `${longest.toFixed(1)} ms without one, from ${at.toFixed(0)} ms on`);
      report.note(
        `round ${round}: converted and shown in ${(shown - chosen).toFixed(0)} ms, ${during} frames, longest gap ${longest.toFixed(1)} ms (from ${at.toFixed(0)} ms on)`,
      );
      await page.close();
    }
    report.check(errors.length === 0, "no uncaught error and no console error", errors.join("\n"));
  } finally {
    await browser.close();
    await server.close();
  }
});
