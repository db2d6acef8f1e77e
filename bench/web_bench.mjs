// The web page's speed and memory in headless Chromium on localhost, beside their goals. Reports,
// never fails (exit status 0 whatever the figures; 2 when it cannot run at all).
//
//   node bench/web_bench.mjs [--rounds N] [--native BUILD_DIR]
//
// After scripts/web.sh and a native build with the benchmarks (BUILD_DIR: build-bench when it
// has bench/convert_in_memory, else build). Figures:
//   1. The dense 999-measure song (bench/write_song): paired rounds, each the native conversion in
//      process (bench/convert_in_memory: into memory, with the lead sheet and the --info report,
//      as the page's core does), then in the page: the core alone in the conversion worker (a
//      second instance of core/torvin.mjs made there), the packing of its outputs there (the .mxl
//      deflated, Blobs made), the worker's answer to the page (the core, the packing, the
//      transfers) and the whole of it through #files until the song is shown. Median of 3 each round. Goal: the page within 1.5 times the native time. And the
//      first conversion of a visit (a fresh page), which runs before the code is warm.
//   2. The module ready after the page's load event: how long after it the worker first answers
//      (the worker answers once its module is instantiated). Goal: within 100 ms.
//   3. The piano roll of the dense song (when the page has one): the main thread's work for a
//      frame of the roll scrolled one step each frame (from the scroll to the end of the frame's
//      rendering), and the time between frames: at once, while the lead sheet's pages go in
//      (one a frame), and again once they are in. Goal: a frame within 16 ms.
//   4. The lead sheet of the demo (when the page has one): from the demo shown to its first page
//      of music drawn. Goal: within 2 s.
//   5. Memory over 200 conversions of the demo in one visit, through #files: the page's and the
//      worker's JavaScript heaps (after a garbage collection, CDP Runtime.getHeapUsage) and the
//      module's memory (the worker's "memory" answer), after the 20th and the 200th. Goal: within
//      5 % of each other. The page keeps each song it was given in its list, so its heap grows by
//      what a song holds there (reported per song); then 200 conversions through the worker
//      alone, which keeps nothing of them.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ROOT, WEB, launch, openPage, scratch, upload, waitForServiceWorker } from "../tests/web/harness.mjs";
import { serve } from "../tests/web/serve.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at < 0 ? fallback : argv[at + 1];
};
const rounds = Number(option("--rounds", 5));
const nativeDir = path.resolve(
  ROOT,
  option("--native", fs.existsSync(path.join(ROOT, "build-bench/bench/convert_in_memory")) ? "build-bench" : "build"),
);
const nativeConvert = path.join(nativeDir, "bench/convert_in_memory");
const writeSong = path.join(nativeDir, "bench/write_song");
for (const file of [path.join(WEB, "index.html"), nativeConvert, writeSong])
  if (!fs.existsSync(file)) {
    console.error(`web_bench: missing ${path.relative(ROOT, file)} (scripts/web.sh; cmake --build ${path.relative(ROOT, nativeDir)})`);
    process.exit(2);
  }

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length % 2 ? sorted[sorted.length >> 1] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
};
const ms = (value) => (value === undefined || value === null ? "-" : `${value.toFixed(1)} ms`);
const lines = [];
const say = (text) => {
  lines.push(text);
  console.log(text);
};

const work = scratch("web-bench");
const dense = path.join(work, "dense");
execFileSync(writeSong, [dense, "999"]);
const denseFiles = fs.readdirSync(dense).map((f) => path.join(dense, f));
const demoFiles = fs.readdirSync(path.join(ROOT, "demo")).map((f) => path.join(ROOT, "demo", f));

function native() {
  const out = execFileSync(nativeConvert, [path.join(dense, "SONG.EX"), "3"], { encoding: "utf8" });
  return median([...out.matchAll(/: ([0-9.]+) ms/g)].map((m) => Number(m[1])));
}

// The song's files as {name, base64}, for the worker.
const denseInput = denseFiles.map((file) => ({ name: path.basename(file), data: fs.readFileSync(file).toString("base64") }));

// In the conversion worker: a second instance of the core, the dense song converted `times`
// times as the worker converts (files in the module's file system, then convert), each timed,
// and the outputs packed for the page as the worker packs them (.mxl, Blobs).
async function coreInWorker(worker, times) {
  return worker.evaluate(
    async (files, times) => {
      self.benchCore ??= await (await import(new URL("../core/torvin.mjs", self.location.href).href)).default();
      const torvin = self.benchCore;
      const { packOutputs } = await import(new URL("./outputs.js", self.location.href).href);
      const bytes = (data) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const took = [];
      for (let i = 0; i < times; i++) {
        const start = performance.now();
        const dir = `/bench/${i}`;
        torvin.FS.mkdirTree(dir);
        for (const f of files) torvin.FS.writeFile(`${dir}/${f.name}`, bytes(f.data));
        torvin.FS.chdir(dir);
        const result = torvin.convert("SONG.EX", ".", { leadSheet: true });
        torvin.FS.chdir("/");
        const converted = performance.now();
        packOutputs(result);
        took.push({ core: converted - start, packing: performance.now() - converted });
        if (result.result !== "converted") throw new Error(result.result);
        for (const f of torvin.FS.readdir(dir)) if (f !== "." && f !== "..") torvin.FS.unlink(`${dir}/${f}`);
        torvin.FS.rmdir(dir);
      }
      return took;
    },
    denseInput,
    times,
  );
}

// Through the page's worker client: the worker's answer to a conversion, `times` times.
async function askInPage(page, times) {
  return page.evaluate(
    async (files, times) => {
      const { ask } = await import("./src/main.js");
      const bytes = (data) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const took = [];
      for (let i = 0; i < times; i++) {
        const exchange = files.find((f) => f.name === "SONG.EX");
        const start = performance.now();
        const answer = await ask({
          type: "convert",
          exchange: { name: exchange.name, bytes: bytes(exchange.data).buffer },
          library: files.filter((f) => f !== exchange).map((f) => ({ name: f.name, bytes: bytes(f.data).buffer })),
          options: { leadSheet: true },
        });
        took.push(performance.now() - start);
        if (answer.result.result !== "converted") throw new Error(answer.result.result);
      }
      return took;
    },
    denseInput,
    times,
  );
}

// Through #files: from the input's change until the song is shown, `times` times.
async function throughInput(page, times) {
  const took = [];
  for (let i = 0; i < times; i++) {
    await page.evaluate(() => {
      window.benchChosen = null;
      document.getElementById("files").addEventListener("change", () => (window.benchChosen = performance.now()), {
        capture: true,
        once: true,
      });
    });
    const before = await page.$$eval("#song-list li", (items) => items.length);
    await upload(page, denseFiles, before + 1);
    took.push(await page.evaluate(() => performance.now() - window.benchChosen));
  }
  return took;
}

const server = await serve(WEB);
const browser = await launch();
try {
  // ---- 1. The dense song.
  {
    const first = await openPage(browser, null);
    await first.evaluateOnNewDocument(() => {
      document.addEventListener("change", () => (window.benchChosen = performance.now()), { capture: true, once: true });
    });
    await first.goto(server.url, { waitUntil: "load" });
    await upload(first, denseFiles, 1);
    const cold = await first.evaluate(() => performance.now() - window.benchChosen);
    await first.close();

    const page = await openPage(browser, server.url);
    await waitForServiceWorker(page);
    await upload(page, denseFiles, 1);
    const worker = page.workers().find((w) => w.url().endsWith("/src/convert-worker.js"));
    await coreInWorker(worker, 2);
    await askInPage(page, 2);
    const table = [];
    for (let round = 1; round <= rounds; round++) {
      const nativeMs = native();
      const inWorker = await coreInWorker(worker, 3);
      const coreMs = median(inWorker.map((t) => t.core));
      const packMs = median(inWorker.map((t) => t.packing));
      const askMs = median(await askInPage(page, 3));
      const inputMs = median(await throughInput(page, 3));
      table.push({ nativeMs, coreMs, packMs, askMs, inputMs });
    }
    await page.close();
    say(`1. Dense 999-measure song (${rounds} paired rounds, median of 3 each; native: ${path.relative(ROOT, nativeConvert)})`);
    say("   round   native   core in worker   packing   worker's answer   through #files   core/native   answer/native");
    const cell = (value, width) => value.toFixed(1).padStart(width);
    table.forEach((r, i) =>
      say(
        `   ${String(i + 1).padStart(5)}   ${cell(r.nativeMs, 6)}   ${cell(r.coreMs, 14)}   ${r.packMs.toFixed(1).padStart(7)}   ${cell(r.askMs, 15)}   ${cell(
          r.inputMs,
          14,
        )}   ${(r.coreMs / r.nativeMs).toFixed(2).padStart(11)}   ${(r.askMs / r.nativeMs).toFixed(2).padStart(13)}`,
      ),
    );
    const ratio = (key) => median(table.map((r) => r[key] / r.nativeMs));
    say(
      `   median ratios: core ${ratio("coreMs").toFixed(2)}, worker's answer ${ratio("askMs").toFixed(2)}, through #files ${ratio("inputMs").toFixed(2)} times native (goal: within 1.5)`,
    );
    say(`   first conversion of a visit, through #files: ${ms(cold)}`);
  }

  // ---- 2. The module after the page's load event.
  {
    const after = [];
    const fromStart = [];
    for (let i = 0; i < 5; i++) {
      const page = await openPage(browser, null);
      await page.evaluateOnNewDocument(() => {
        addEventListener("load", async () => {
          const load = performance.now();
          const { ask } = await import("./src/main.js");
          await ask({ type: "memory" });
          window.benchReady = { load, ready: performance.now() };
        });
      });
      await page.goto(server.url, { waitUntil: "load" });
      await page.waitForFunction(() => window.benchReady, { timeout: 30_000 });
      const { load, ready } = await page.evaluate(() => window.benchReady);
      after.push(ready - load);
      fromStart.push(ready);
      await page.close();
    }
    say(
      `2. Module ready after the load event (5 visits, the first with no service worker yet): ${after.map((v) => v.toFixed(1)).join(", ")} ms; median ${ms(median(after))} (goal: within 100 ms); from the start of the visit ${ms(median(fromStart))}`,
    );
  }

  // ---- 3. The piano roll of the dense song.
  {
    const page = await openPage(browser, null);
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(server.url, { waitUntil: "load" });
    await upload(page, denseFiles, 1);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const scrollFrames = (zoom) => page.evaluate(async (zoom) => {
      const box = document.querySelector("#roll, [data-view='roll'], .piano-roll");
      const canvas = box?.querySelector("canvas");
      if (!box || !canvas || !canvas.getClientRects().length) return null;
      // The element that scrolls the roll: the roll's own scroller, else the widest scrollable box.
      const scroller =
        box.querySelector("#roll-scroller") ||
        [...box.querySelectorAll("*")].find((e) => e.scrollWidth > e.clientWidth + 10 && /(auto|scroll)/.test(getComputedStyle(e).overflowX));
      // A closer zoom first, so that there is something to scroll, where the roll offers one.
      for (let i = 0; i < zoom; i++) document.querySelector("#roll-zoom-in")?.click();
      await new Promise((resolve) => setTimeout(resolve, 300));
      if (!scroller || scroller.scrollWidth <= scroller.clientWidth) return { error: "nothing to scroll" };
      const work = [];
      const between = [];
      let scrolled = 0;
      let last = 0;
      const channel = new MessageChannel();
      await new Promise((resolve) => {
        let steps = 0;
        channel.port1.onmessage = () => {
          if (scrolled) work.push(performance.now() - scrolled);
          if (steps >= 120) resolve();
        };
        document.addEventListener("scroll", () => (scrolled = performance.now()), { capture: true });
        const frame = () => {
          const now = performance.now();
          if (last) between.push(now - last);
          last = now;
          channel.port2.postMessage(0); // runs after this frame's rendering
          if (++steps < 120) {
            scroller.scrollLeft += Math.max(1, scroller.clientWidth / 8);
            requestAnimationFrame(frame);
          }
        };
        requestAnimationFrame(frame);
      });
      const stats = (values) => {
        const sorted = [...values].sort((a, b) => a - b);
        return { median: sorted[sorted.length >> 1], p95: sorted[Math.floor(sorted.length * 0.95)], max: sorted[sorted.length - 1] };
      };
      return { work: stats(work), between: stats(between), width: scroller.clientWidth };
    }, zoom);
    // Scrolled at once, while the lead sheet's pages go into the page one a frame (each page
    // parsed and laid out on the main thread), and again once they are all in.
    const during = await scrollFrames(3);
    await page
      .waitForFunction(() => document.documentElement.dataset.sheet === "ready", { timeout: 120_000 })
      .catch(() => {});
    const settled = await scrollFrames(0);
    const line = (roll) =>
      `work per frame median ${ms(roll.work.median)}, 95th percentile ${ms(roll.work.p95)}, max ${ms(roll.work.max)}; between frames median ${ms(roll.between.median)}, max ${ms(roll.between.max)}`;
    if (!during) say("3. Piano roll: not in the page");
    else if (during.error) say(`3. Piano roll: ${during.error}`);
    else {
      say(`3. Piano roll of the dense song, scrolled one step a frame (120 frames, ${during.width} px wide; goal: a frame within 16 ms)`);
      say(`   while the lead sheet's pages go in: ${line(during)}`);
      if (settled && !settled.error) say(`   with the lead sheet in place:        ${line(settled)}`);
    }
    await page.close();
  }

  // ---- 4. The lead sheet of the demo.
  {
    const times = [];
    let missing = false;
    for (let i = 0; i < 3 && !missing; i++) {
      const page = await openPage(browser, server.url);
      await waitForServiceWorker(page);
      const found = await page.evaluate(() => Boolean(document.querySelector("#sheet, [data-view='sheet'], .lead-sheet")));
      if (!found) {
        missing = true;
        await page.close();
        break;
      }
      await page.evaluate(() => {
        window.benchSheet = {};
        document.getElementById("files").addEventListener("change", () => (window.benchSheet.chosen = performance.now()), { capture: true, once: true });
        new MutationObserver(() => {
          if (!window.benchSheet.shown && document.getElementById("outcome").dataset.outcome) window.benchSheet.shown = performance.now();
          const sheet = document.querySelector("#sheet, [data-view='sheet'], .lead-sheet");
          if (!window.benchSheet.drawn && sheet?.querySelector("svg")) window.benchSheet.drawn = performance.now();
        }).observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      await upload(page, demoFiles, 1);
      await page.waitForFunction(() => window.benchSheet.drawn, { timeout: 60_000 }).catch(() => {});
      const t = await page.evaluate(() => window.benchSheet);
      if (t.drawn) times.push({ fromShown: t.drawn - t.shown, fromChosen: t.drawn - t.chosen });
      await page.close();
    }
    if (missing) say("4. Lead sheet: not in the page");
    else if (!times.length) say("4. Lead sheet: no music drawn within 60 s");
    else
      say(
        `4. Lead sheet of the demo (${times.length} visits): drawn ${times.map((t) => t.fromShown.toFixed(0)).join(", ")} ms after the song was shown, median ${ms(median(times.map((t) => t.fromShown)))}; ${ms(median(times.map((t) => t.fromChosen)))} from choosing it (goal: within 2 s)`,
      );
  }

  // ---- 5. Memory over 200 conversions in one visit.
  {
    const page = await openPage(browser, server.url);
    await waitForServiceWorker(page);
    const pageSession = await page.target().createCDPSession();
    const worker = page.workers().find((w) => w.url().endsWith("/src/convert-worker.js"));
    const workerSession = worker.client;
    const measure = async () => {
      await pageSession.send("HeapProfiler.collectGarbage");
      await workerSession.send("HeapProfiler.collectGarbage");
      const pageHeap = (await pageSession.send("Runtime.getHeapUsage")).usedSize;
      const workerHeap = (await workerSession.send("Runtime.getHeapUsage")).usedSize;
      const wasm = await page.evaluate(async () => (await (await import("./src/main.js")).ask({ type: "memory" })).bytes);
      return { pageHeap, workerHeap, wasm };
    };
    const at = {};
    const started = Date.now();
    for (let i = 1; i <= 200; i++) {
      await upload(page, demoFiles, i);
      if (i === 20 || i === 200) at[i] = await measure();
    }
    const seconds = (Date.now() - started) / 1000;
    const mib = (bytes) => `${(bytes / 1048576).toFixed(2)} MiB`;
    const row = (key, label) =>
      `   ${label}: ${mib(at[20][key])} after the 20th, ${mib(at[200][key])} after the 200th (${(((at[200][key] - at[20][key]) / at[20][key]) * 100).toFixed(1)} %)`;
    say(`5. Memory over 200 conversions of the demo in one visit, through #files (${seconds.toFixed(0)} s; the page keeps every song in its list, with its outputs)`);
    say(row("pageHeap", "page's JavaScript heap"));
    say(`   that is ${((at[200].pageHeap - at[20].pageHeap) / 180 / 1024).toFixed(1)} KiB for each song added to the list (its console lines, report, outcome and list entry)`);
    say(row("workerHeap", "worker's JavaScript heap"));
    say(row("wasm", "module's memory"));

    // The same conversions through the worker alone, which keeps nothing of them.
    const alone = {};
    const demoInput = demoFiles.map((file) => ({ name: path.basename(file), data: fs.readFileSync(file).toString("base64") }));
    for (let i = 1; i <= 200; i++) {
      await page.evaluate(async (files) => {
        const { ask } = await import("./src/main.js");
        const bytes = (data) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const exchange = files.find((f) => f.name === "DEMO.EX");
        await ask({
          type: "convert",
          exchange: { name: exchange.name, bytes: bytes(exchange.data).buffer },
          library: files.filter((f) => f !== exchange).map((f) => ({ name: f.name, bytes: bytes(f.data).buffer })),
          options: { leadSheet: true },
        });
      }, demoInput);
      if (i === 20 || i === 200) alone[i] = await measure();
    }
    const rowAlone = (key, label) =>
      `   ${label}: ${mib(alone[20][key])} after the 20th, ${mib(alone[200][key])} after the 200th (${(((alone[200][key] - alone[20][key]) / alone[20][key]) * 100).toFixed(1)} %)`;
    say("   then 200 more through the worker alone, nothing kept by the page:");
    say(rowAlone("workerHeap", "worker's JavaScript heap"));
    say(rowAlone("wasm", "module's memory"));
    say("   goal: within 5 %");
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
