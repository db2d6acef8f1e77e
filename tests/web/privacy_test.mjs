// Nothing leaves the computer: every request of the page, its workers and its service worker,
// recorded at the browser's level, goes to the page's own origin and to its own files; and once
// the page's files have loaded (the page, and its service worker with what it keeps, the sound
// font among them), nothing goes out to the network, not even on the first play. On the way the
// page converts the demo song, the fixtures and a damaged capture (salvaged with its button), and
// every view and control the song shows is used: every button and summary of the song's sections
// clicked (the piano roll's, the player's, the lead sheet's), every choice of every list taken,
// every canvas clicked in its middle, and play, pause, play again and stop.
//
// The notation library is one of the files the service worker keeps when it installs: showing a
// lead sheet then asks the network for nothing, whether the page loads it at once or when a sheet
// is first shown.
//
//   node tests/web/privacy_test.mjs
import fs from "node:fs";
import path from "node:path";
import {
  BUILD,
  ROOT,
  WEB,
  launch,
  openPage,
  requireBuilt,
  run,
  scratch,
  upload,
  waitForServiceWorker,
  watchRequests,
} from "./harness.mjs";
import { serve } from "./serve.mjs";

const SOUND_FONT = "soundfont/TimGM6mb.sf2";

// The build's files, by path in the page's folder ("" for the folder itself).
function ownFiles() {
  const files = new Set([""]);
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else files.add(path.relative(WEB, file).split(path.sep).join("/"));
    }
  };
  walk(WEB);
  return files;
}

// Targets that belong to the page (its frames and workers), not to the browser's own UI.
const PAGE_TARGETS = new Set(["page", "iframe", "worker", "shared_worker", "service_worker", "worklet"]);

// Uses everything the song shown offers, in every section of the page but the input's: each
// button, summary and tab shown (Play last: then Pause, Play again and Stop), each choice of each
// list, each canvas in its middle. Returns how many controls it used.
async function useViews(page, watch, played) {
  const selector = ["button", "summary", "[role=button]", "[role=tab]", "canvas", "select"]
    .map((s) => `main > section:not(#input) ${s}`)
    .join(", ");
  const controls = [];
  for (const handle of await page.$$(selector)) {
    const box = await handle.boundingBox();
    const usable = await handle.evaluate((e) => !e.disabled && !e.closest("[hidden]") && e.id !== "salvage-button");
    if (!box || box.width === 0 || box.height === 0 || !usable) continue;
    const { name, tag } = await handle.evaluate((e) => ({
      name: (e.getAttribute("aria-label") || e.textContent || "").trim(),
      tag: e.tagName.toLowerCase(),
    }));
    controls.push({ handle, name, tag });
  }
  const named = (pattern) => controls.find((c) => c.tag === "button" && pattern.test(c.name));
  const play = named(/^play\b/i);
  const pause = named(/^pause\b/i);
  const stop = named(/^stop\b/i);
  for (const control of controls) {
    if ([play, pause, stop].includes(control)) continue;
    if (control.tag === "select") {
      for (const value of await control.handle.$$eval("option", (options) => options.map((o) => o.value)))
        await control.handle.select(value);
    } else await control.handle.click().catch(() => {});
  }
  await watch.idle(500);
  if (play) {
    played.value = true;
    await play.handle.click();
    await watch.idle(500);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    for (const control of [pause, play, stop]) {
      if (!control) continue;
      if (await control.handle.evaluate((e) => !e.disabled)) await control.handle.click();
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
  return controls.length;
}

await run("privacy", async (report) => {
  requireBuilt(path.join(WEB, "index.html"), path.join(WEB, "sw.js"), path.join(BUILD, "tools/make_fixtures"));
  const own = ownFiles();
  const server = await serve(WEB);
  const origin = new URL(server.url).origin;
  const browser = await launch();
  const watch = await watchRequests(browser);
  const errors = [];
  try {
    const page = await openPage(browser, null, { errors });
    // A file chooser (a sound font of one's own) is answered by the test, not shown; printing
    // does nothing here.
    const pageSession = await page.target().createCDPSession();
    await pageSession.send("Page.enable");
    await pageSession.send("Page.setInterceptFileChooserDialog", { enabled: true });
    await page.evaluateOnNewDocument(() => {
      window.print = () => {};
    });

    // ---- The page's own files: the page and its service worker with all it keeps.
    await page.goto(server.url, { waitUntil: "load" });
    await waitForServiceWorker(page);
    await watch.idle(1000);
    const loaded = watch.records.length;
    const servedAtLoad = server.requests.length;
    report.check(
      server.requests.includes("/vendor/verovio/verovio.mjs"),
      "the notation library is fetched with the page (by the service worker)",
    );

    // ---- Using the page.
    const played = { value: false };
    const controls = [];
    const demo = fs.readdirSync(path.join(ROOT, "demo")).map((f) => path.join(ROOT, "demo", f));
    await upload(page, demo, 1);
    report.check((await page.$eval("#outcome", (e) => e.dataset.outcome)) === "converted", "the demo converts");
    controls.push(await useViews(page, watch, played));

    const work = scratch("privacy");
    const fixtures = path.join(work, "fixtures");
    fs.mkdirSync(fixtures);
    const { execFileSync } = await import("node:child_process");
    execFileSync(path.join(BUILD, "tools/make_fixtures"), [fixtures]);
    const fixtureFiles = fs.readdirSync(fixtures).map((f) => path.join(fixtures, f));
    const fixtureSongs = fixtureFiles.filter((f) => /\.ex$/i.test(f)).length;
    await upload(page, fixtureFiles, 1 + fixtureSongs);
    controls.push(await useViews(page, watch, played));

    // Every output of every song as one .zip, packed when its link is followed.
    const downloads = path.join(work, "downloads");
    const browserSession = await browser.target().createCDPSession();
    await browserSession.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await page.click("#all-outputs a");
    const zipFile = path.join(downloads, "torvin-songs.zip");
    for (let i = 0; i < 100 && !fs.existsSync(zipFile); i++) await new Promise((resolve) => setTimeout(resolve, 100));
    if (report.check(fs.existsSync(zipFile), "the link to all outputs downloads torvin-songs.zip")) {
      const { unzipSync } = await import(path.join(ROOT, "web/node_modules/fflate/esm/index.mjs"));
      const names = Object.keys(unzipSync(new Uint8Array(fs.readFileSync(zipFile))));
      const offered = await page.evaluate(async () => {
        const all = [];
        for (const button of document.querySelectorAll("#song-list button")) {
          button.click();
          for (const a of document.querySelectorAll("#downloads a[download]")) all.push(`${button.textContent}|${a.download}`);
        }
        return all;
      });
      // The converter's outputs of every song (a WAV rendered from one is not among them).
      const outputs = offered.filter((entry) => /\.(MID|SLG|musicxml|mxl)$/.test(entry));
      const missing = outputs.filter((entry) => !names.some((name) => name.endsWith(entry.split("|")[1])));
      report.check(
        missing.length === 0 && names.length === outputs.length,
        "the .zip holds every output of every song",
        `${names.length} entries for ${outputs.length} outputs; missing ${missing.join(", ")}`,
      );
    }

    // A capture cut inside its fourth block: refused, then salvaged with the page's button.
    const cut = path.join(work, "cut");
    fs.mkdirSync(cut);
    fs.writeFileSync(path.join(cut, "CUT.EX"), fs.readFileSync(path.join(ROOT, "demo/DEMO.EX")).subarray(0, 1637));
    await upload(page, [path.join(cut, "CUT.EX")], 2 + fixtureSongs);
    report.check((await page.$eval("#outcome", (e) => e.dataset.outcome)) === "failed", "the cut capture is refused");
    const salvage = await page.$("#salvage-button:not([hidden]), #salvage-offer:not([hidden]) button");
    if (report.check(salvage !== null, "the page offers to salvage the cut capture")) {
      await salvage.click();
      await page.waitForFunction(() => document.getElementById("outcome").dataset.outcome === "incomplete", { timeout: 60_000 });
    }
    controls.push(await useViews(page, watch, played));
    // Each song shown again, and its views with it.
    for (const button of await page.$$("#song-list button")) await button.click();
    await watch.idle(1000);
    report.note(`controls used per song shown: ${controls.join(", ")}; ${played.value ? "played" : "no player in the page: nothing played"}`);

    // ---- Every request of every target: to the page's own origin and files.
    const strays = [];
    for (const record of watch.records) {
      const url = new URL(record.url.replace(/\.\.\.$/, ""));
      const network = /^(https?|wss?|ftp):$/.test(url.protocol);
      if (!PAGE_TARGETS.has(record.targetType)) {
        if (network) strays.push(`${record.targetType}: ${record.url}`);
        continue;
      }
      if (url.protocol === "data:") continue;
      if (url.protocol === "blob:" && url.href.startsWith(`blob:${origin}/`)) continue;
      const file = decodeURIComponent(url.pathname.slice(1));
      if (!network || url.origin !== origin || !own.has(file)) strays.push(`${record.targetType}: ${record.url}`);
    }
    report.check(strays.length === 0, "every request is to the page's own origin and its own files", strays.join("\n"));
    report.check(
      server.requests.every((p) => own.has(decodeURIComponent(p.slice(1)))),
      "the server was asked for the page's files only",
      server.requests.filter((p) => !own.has(decodeURIComponent(p.slice(1)))).join(", "),
    );

    // ---- After load: what went out to the network (not answered by the service worker). The
    // service worker keeps the sound font with the page's other files when it installs, so even
    // the first play asks the network for nothing.
    const later = watch.records
      .slice(loaded)
      .filter((r) => /^https?:/.test(r.url) && (r.targetType === "service_worker" || !r.fromServiceWorker));
    report.check(later.length === 0, "after load nothing goes out to the network", later.map((r) => r.url).join(", "));
    // The browser itself asks for sw.js now and then (the service worker's update check: is there
    // a new build of the page?). It carries nothing of the user's, and no target makes it.
    const afterLoad = server.requests.slice(servedAtLoad).filter((p) => p !== "/sw.js");
    report.check(afterLoad.length === 0, "after load the server is asked for nothing (but sw.js by the browser)", afterLoad.join(", "));
    const fontFetches = server.requests.filter((p) => p === `/${SOUND_FONT}`).length;
    report.check(fontFetches === 1, "the sound font is fetched once, with the page's files", `${fontFetches} times`);
    if (!played.value) report.check(false, "the song is played");
    report.check(errors.length === 0, "no uncaught error and no console error", errors.join("\n"));
    report.note(
      `${watch.records.length} requests recorded on ${watch.sessions.length} targets (${[...new Set(watch.sessions.map((s) => s.targetInfo.type))].join(", ")}); ${later.length} went out after load`,
    );
  } finally {
    await browser.close();
    await server.close();
  }
});
