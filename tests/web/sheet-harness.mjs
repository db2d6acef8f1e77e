// What the lead sheet tests share: headless Chromium on the built page (build/web/, served by
// serve.mjs), files handed to the page's file input, its downloads read back, and a tally that
// ends in "N passed, M failed".
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./harness.mjs";
import { serve } from "./serve.mjs";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export function requireFile(file, hint) {
  if (!fs.existsSync(path.join(ROOT, file))) {
    console.error(`${file} is missing: ${hint}`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
}

// ---- The tally.
export function tally() {
  let passed = 0;
  let failed = 0;
  return {
    check(name, ok, detail = "") {
      if (ok) ++passed;
      else ++failed;
      console.log(`${ok ? "ok  " : "FAIL"} ${name}${!ok && detail ? `: ${detail}` : ""}`);
      return ok;
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exitCode = failed ? 1 : 0;
    },
  };
}

// ---- The browser and the page.
export async function startBrowser() {
  const browser = await launch();
  const server = await serve(path.join(ROOT, "build/web"));
  return {
    browser,
    server,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// A fresh page with the built site loaded; errors gathers console errors and uncaught ones,
// of the page and of its workers.
export async function openPage({ browser, server }, { width = 1280, height = 900 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  const errors = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
  page.on("workercreated", (worker) =>
    worker.on("console", (message) => {
      if (message.type() === "error") errors.push(`worker console: ${message.text()}`);
    }),
  );
  await page.goto(server.url, { waitUntil: "load" });
  return { page, errors };
}

// Hands files to #files and waits until every song listed has its outcome.
export async function convert(page, files, { backing = false } = {}) {
  await page.evaluate((on) => {
    const box = document.getElementById("option-backing");
    if (box.checked !== on) box.click();
  }, backing);
  const input = await page.$("#files");
  const before = await page.$$eval("#song-list li", (items) => items.length);
  const songs = files.filter((f) => /\.ex$/i.test(f)).length;
  await input.uploadFile(...files);
  await page.waitForFunction(
    (count) => {
      const results = [...document.querySelectorAll("#song-list .result")];
      return results.length >= count && results.every((r) => r.dataset.outcome && !/converting/.test(r.textContent));
    },
    { timeout: 120000 },
    before + songs,
  );
}

export async function showSong(page, index) {
  await page.click(`#song-list li:nth-child(${index + 1}) button`);
  await page.waitForFunction(() => document.getElementById("outcome").dataset.outcome);
}

// Waits until the shown song's lead sheet is in the page (or the view says it has none).
export async function sheetSettled(page) {
  await page.waitForFunction(
    () =>
      document.documentElement.dataset.sheet === "ready" ||
      document.getElementById("sheet").hidden ||
      /could not/.test(document.getElementById("sheet-status").textContent),
    { timeout: 60000 },
  );
}

// The bytes of the shown song's download named name (an a[download] of the page).
export async function download(page, name) {
  const numbers = await page.evaluate(async (wanted) => {
    const a = [...document.querySelectorAll("a[download]")].find((link) => link.download === wanted);
    if (!a) return null;
    return [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())];
  }, name);
  return numbers && Uint8Array.from(numbers);
}

// A copy of build/web/ (links to its files) in dir, without the files named in missing.
export function siteWithout(dir, missing) {
  const site = path.join(ROOT, "build/web");
  const walk = (from, to) => {
    fs.mkdirSync(to, { recursive: true });
    for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
      const source = path.join(from, entry.name);
      const target = path.join(to, entry.name);
      if (missing.includes(path.relative(site, source))) continue;
      if (entry.isDirectory()) walk(source, target);
      else fs.symlinkSync(source, target);
    }
  };
  walk(site, dir);
  return dir;
}

export { serve };

export function scratchDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "torvin-sheet-"));
}
