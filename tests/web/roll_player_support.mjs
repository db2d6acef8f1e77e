// Shared by the piano roll and player tests (and bench/web_roll_frame.mjs): headless Chromium
// through puppeteer-core from web/node_modules, the page served from build/web/ by serve.mjs,
// songs converted by choosing their files, the inputs these tests need, and a small counter of
// checks that ends with "N passed, M failed".
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./harness.mjs";
import { serve } from "./serve.mjs";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const WEB = path.join(ROOT, "build/web");
export const DEMO = path.join(ROOT, "demo");


// The browser and the page's server; close() ends both and removes the browser's profile.
export async function start({ audio = false } = {}) {
  if (!fs.existsSync(path.join(WEB, "index.html"))) throw new Error("build/web/ is missing: run scripts/web.sh first");
  const server = await serve(WEB);
  const browser = await launch({
    args: audio ? ["--autoplay-policy=no-user-gesture-required", "--use-fake-device-for-media-stream"] : [],
  });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// A fresh page of the site, with every uncaught error and console error collected in
// `problems`: the page's, and those of every worker and worklet it starts (attached to through
// the DevTools protocol before they run).
export async function openPage(session, { width = 1280, height = 900, dark = false } = {}) {
  const page = await session.browser.newPage();
  await page.setViewport({ width, height });
  if (dark) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") page.problems.push(`console error: ${message.text()}`);
  });
  const cdp = await page.createCDPSession();
  cdp.on("Target.attachedToTarget", async ({ sessionId, targetInfo }) => {
    const child = cdp.connection().session(sessionId);
    const where = `${targetInfo.type} ${targetInfo.url}`;
    child.on("Runtime.consoleAPICalled", (event) => {
      if (event.type === "error" || event.type === "assert")
        page.problems.push(`console error in ${where}: ${event.args.map((a) => a.value ?? a.description).join(" ")}`);
    });
    child.on("Runtime.exceptionThrown", (event) => page.problems.push(`uncaught in ${where}: ${event.exceptionDetails.exception?.description ?? event.exceptionDetails.text}`));
    await child.send("Runtime.enable").catch(() => {});
    await child.send("Runtime.runIfWaitingForDebugger").catch(() => {});
  });
  await cdp.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });
  await page.goto(session.server.url);
  return page;
}

// Chooses the exchange file and the library files beside it, and waits for the outcome and the
// piano roll of the song.
export async function convert(page, exchangePath, { timeout = 120000 } = {}) {
  const dir = path.dirname(exchangePath);
  const library = fs.readdirSync(dir).filter((name) => /\.\$lb$/i.test(name));
  const input = await page.$("#files");
  await input.uploadFile(exchangePath, ...library.map((name) => path.join(dir, name)));
  await page.waitForSelector("#outcome[data-outcome]:not([data-outcome=''])", { timeout });
  await page.waitForSelector("#roll[data-ready=true]", { timeout });
}

// The dense 999-measure song of the benchmarks (bench/workloads.h), written by the native
// bench_inputs into a fresh folder; the program is built first where it is missing.
export function denseSong() {
  const program = path.join(ROOT, "build/bench/bench_inputs");
  if (!fs.existsSync(program)) {
    if (!fs.existsSync(path.join(ROOT, "build/build.ninja")))
      execFileSync("cmake", ["-S", ROOT, "-B", path.join(ROOT, "build"), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], {
        stdio: "inherit",
      });
    execFileSync("cmake", ["--build", path.join(ROOT, "build"), "--target", "bench_inputs"], { stdio: "inherit" });
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvin-dense-"));
  execFileSync(program, [dir, "dense999"]);
  return path.join(dir, "dense999", "SONG.EX");
}

// The note lines of a listing, by track number: [{line, start, key, velocity, duration}].
export function listingNotes(slgText) {
  const tracks = new Map();
  let track = 0;
  for (const line of slgText.split(/\r?\n/)) {
    const head = /^@Mtrk\s+(\d+)/.exec(line);
    if (head) {
      track = Number(head[1]);
      tracks.set(track, []);
      continue;
    }
    const note = /^\s*(\d+)\s+([A-G]#?-?\d+)\s+(\d+)\s+(\d+)$/.exec(line);
    if (note && track)
      tracks.get(track).push({ line, start: Number(note[1]), name: note[2], velocity: Number(note[3]), duration: Number(note[4]) });
  }
  return tracks;
}

// Checks: check(name, fn) runs fn and counts it; done() prints the count and sets the exit code.
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        passed++;
        console.log(`ok     ${name}`);
      } catch (error) {
        failed++;
        console.log(`FAILED ${name}\n       ${String(error && error.stack ? error.stack : error).split("\n").join("\n       ")}`);
      }
    },
    done() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exitCode = failed ? 1 : 0;
      return failed;
    },
  };
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
