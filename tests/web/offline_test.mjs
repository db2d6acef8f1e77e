// The page without its server: after a first visit the service worker alone serves it. The
// server is stopped, a new page opened with the browser's cache off (every target), and the demo
// song converts as it did online, with nothing failing to load. A new build takes the place of
// the old one's cache. Opened from a file, the page says how to serve it.
//
//   node tests/web/offline_test.mjs
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import {
  ROOT,
  WEB,
  launch,
  openPage,
  readSongs,
  requireBuilt,
  run,
  scratch,
  upload,
  waitForServiceWorker,
  watchRequests,
} from "./harness.mjs";
import { serve } from "./serve.mjs";

const demo = fs.readdirSync(path.join(ROOT, "demo")).map((f) => path.join(ROOT, "demo", f));

async function cacheNames(page) {
  return page.evaluate(async () => (await caches.keys()).filter((name) => name.startsWith("torvin-")).sort());
}

await run("offline", async (report) => {
  requireBuilt(path.join(WEB, "index.html"), path.join(WEB, "sw.js"), path.join(WEB, "files.json"));
  const { version } = JSON.parse(fs.readFileSync(path.join(WEB, "files.json"), "utf8"));

  // ---- First visit, then the server stopped.
  {
    const server = await serve(WEB);
    const browser = await launch();
    const errors = [];
    try {
      const first = await openPage(browser, server.url, { errors });
      await waitForServiceWorker(first);
      await upload(first, demo, 1);
      const [online] = await readSongs(first);
      report.check(online.outcome === "converted", "the demo converts online");
      report.check(
        JSON.stringify(await cacheNames(first)) === JSON.stringify([`torvin-${version}`]),
        "the service worker keeps the files in the cache of this build",
        JSON.stringify(await cacheNames(first)),
      );
      await first.close();
      await server.close();

      const watch = await watchRequests(browser, { cacheDisabled: true });
      const failed = [];
      const page = await openPage(browser, null, { errors });
      page.on("requestfailed", (request) => failed.push(`${request.url()}: ${request.failure()?.errorText}`));
      await page.goto(server.url, { waitUntil: "load" });
      report.check(
        await page.evaluate(() => navigator.serviceWorker.controller !== null),
        "the page is served by its service worker",
      );
      await upload(page, demo, 1);
      const [offline] = await readSongs(page);
      report.check(offline.outcome === "converted", "the demo converts with the server stopped", offline.outcome);
      report.check(
        JSON.stringify(offline.lines) === JSON.stringify(online.lines) &&
          JSON.stringify(offline.files, (k, v) => (k === "bytes" ? undefined : v)) ===
            JSON.stringify(online.files, (k, v) => (k === "bytes" ? undefined : v)),
        "the same console lines and outputs as online",
      );
      const font = await page.evaluate(async () => {
        const response = await fetch("soundfont/TimGM6mb.sf2");
        return { ok: response.ok, size: (await response.arrayBuffer()).byteLength };
      });
      report.check(
        font.ok && font.size === fs.statSync(path.join(WEB, "soundfont/TimGM6mb.sf2")).size,
        "the sound font is there for the player, never played online",
        JSON.stringify(font),
      );
      await watch.idle(1000);
      const network = watch.records.filter((r) => /^https?:/.test(r.url) && (r.targetType === "service_worker" || !r.fromServiceWorker));
      report.check(network.length === 0, "nothing asked of the network", network.map((r) => `${r.targetType}: ${r.url}`).join("\n"));
      report.check(failed.length === 0, "nothing failed to load", failed.join("\n"));
      report.check(errors.length === 0, "no uncaught error and no console error", errors.join("\n"));
    } finally {
      await browser.close();
    }
  }

  // ---- A new build: its service worker takes over, and the old build's cache goes.
  {
    const copy = path.join(scratch("offline"), "web");
    fs.cpSync(WEB, copy, { recursive: true });
    const server = await serve(copy);
    const browser = await launch();
    const errors = [];
    try {
      const page = await openPage(browser, server.url, { errors });
      await waitForServiceWorker(page);
      const next = `${version}-next`;
      const sw = fs.readFileSync(path.join(copy, "sw.js"), "utf8");
      fs.writeFileSync(path.join(copy, "sw.js"), sw.replace(`const VERSION = "${version}";`, `const VERSION = "${next}";`));
      const files = JSON.parse(fs.readFileSync(path.join(copy, "files.json"), "utf8"));
      fs.writeFileSync(path.join(copy, "files.json"), JSON.stringify({ ...files, version: next }));
      const html = fs.readFileSync(path.join(copy, "index.html"), "utf8");
      fs.writeFileSync(path.join(copy, "index.html"), html.replace("<title>", '<meta name="build" content="next">\n  <title>'));
      await page.reload({ waitUntil: "load" });
      await page.waitForFunction(
        async (next) => {
          const names = (await caches.keys()).filter((name) => name.startsWith("torvin-"));
          return names.length === 1 && names[0] === `torvin-${next}`;
        },
        { timeout: 60_000, polling: 200 },
        next,
      );
      report.check(true, "a new build's cache replaces the old one");
      await page.reload({ waitUntil: "load" });
      report.check(
        (await page.$('meta[name="build"]')) !== null,
        "the page shown is the new build's",
      );
      report.check(errors.length === 0, "no uncaught error and no console error with a new build", errors.join("\n"));
    } finally {
      await browser.close();
      await server.close();
    }
  }

  // ---- Opened from a file: it says how to serve it.
  {
    const browser = await launch();
    try {
      const page = await openPage(browser, pathToFileURL(path.join(WEB, "index.html")).href);
      const message = await page.$eval("#served-from-disk", (e) => ({
        shown: !e.hidden && e.getClientRects().length > 0,
        text: e.textContent.replace(/\s+/g, " "),
      }));
      report.check(message.shown, "opened from a file, the page shows #served-from-disk");
      report.check(/scripts\/web\.sh --serve/.test(message.text) && /http\.server/.test(message.text), "the message says how to serve the page", message.text);
    } finally {
      await browser.close();
    }
  }
});
