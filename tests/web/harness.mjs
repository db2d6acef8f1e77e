// What the page's tests share: the browser (Debian's Chromium, or Firefox ESR, driven by
// puppeteer-core from web/node_modules), a record of every request of every target, the page's
// DOM contract (#files, #outcome, #console, a[download]) and the "N passed, M failed" report.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const WEB = path.join(ROOT, "build/web");
export const BUILD = process.env.TORVIN_BUILD_DIR
  ? path.resolve(process.env.TORVIN_BUILD_DIR)
  : path.join(ROOT, "build");
const { default: puppeteer } = await import(
  path.join(ROOT, "web/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js")
);
export { puppeteer };

// A scratch folder removed when the process ends.
export function scratch(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `torvin-${name}-`));
  process.on("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export function requireBuilt(...files) {
  for (const file of files)
    if (!fs.existsSync(file)) {
      console.error(`missing ${path.relative(ROOT, file)}: run scripts/web.sh and build the native programs first`);
      process.exit(2);
    }
}

// Chromium with a fresh profile that talks to nothing of its own accord; Firefox ESR through
// WebDriver BiDi when asked for.
export async function launch({ browser = "chrome", args = [] } = {}) {
  const profile = scratch("profile");
  if (browser === "firefox")
    return puppeteer.launch({
      browser: "firefox",
      executablePath: process.env.FIREFOX || "/usr/bin/firefox-esr",
      headless: true,
      userDataDir: profile,
      extraPrefsFirefox: { "dom.serviceWorkers.testing.enabled": true },
    });
  const flags = [
    "--headless",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    ...args,
  ];
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    args: flags,
    protocolTimeout: 600_000,
  });
}

// Every request of every target, recorded at the browser's level: the browser target attaches
// itself to every page and service worker as it starts (each held until its network log is on),
// and each of those to its own workers in turn.
//   records: [{time, targetType, targetUrl, url, requestId, sessionId, fromServiceWorker}]
// cacheDisabled: each target with the browser's HTTP cache off (Network.setCacheDisabled).
export async function watchRequests(browser, { cacheDisabled = false } = {}) {
  const records = [];
  const inFlight = new Map();
  let lastActivity = Date.now();
  const sessions = [];
  const top = await browser.target().createCDPSession();
  const connection = top.connection();

  const followed = new Set();
  function follow(session, targetInfo) {
    // A target met twice (a service worker is attached both at the browser's level and under
    // the page it serves): recorded once, released by both.
    if (followed.has(targetInfo.targetId)) {
      session.send("Runtime.runIfWaitingForDebugger").catch(() => {});
      return;
    }
    followed.add(targetInfo.targetId);
    sessions.push({ session, targetInfo });
    // Keyed by request alone: a worker's script is asked for under its page and answered under
    // the worker.
    const key = (event) => event.requestId;
    session.on("Network.requestWillBeSent", (event) => {
      lastActivity = Date.now();
      const record = {
        time: Date.now(),
        targetType: targetInfo.type,
        targetUrl: targetInfo.url,
        url: event.request.url.length > 300 ? `${event.request.url.slice(0, 300)}...` : event.request.url,
        requestId: event.requestId,
        sessionId: session.id(),
        fromServiceWorker: false,
      };
      records.push(record);
      // Data and blob URLs end at once, often without an end event.
      if (/^https?:/.test(event.request.url)) inFlight.set(key(event), record);
    });
    // Open until answered: a body that the page never reads never finishes loading.
    session.on("Network.responseReceived", (event) => {
      lastActivity = Date.now();
      const record = inFlight.get(key(event));
      if (record && event.response.fromServiceWorker) record.fromServiceWorker = true;
      inFlight.delete(key(event));
    });
    for (const end of ["Network.loadingFinished", "Network.loadingFailed"])
      session.on(end, (event) => {
        lastActivity = Date.now();
        inFlight.delete(key(event));
      });
    session.on("Target.attachedToTarget", (event) => {
      const child = connection.session(event.sessionId);
      if (child) follow(child, event.targetInfo);
    });
    // Sent one after the other without waiting: a target held at its start answers
    // Network.enable only once it runs. The target takes them in order.
    session.send("Network.enable").catch(() => {});
    if (cacheDisabled) session.send("Network.setCacheDisabled", { cacheDisabled: true }).catch(() => {});
    session
      .send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: true, flatten: true })
      .catch(() => {});
    session.send("Runtime.runIfWaitingForDebugger").catch(() => {});
  }

  top.on("Target.attachedToTarget", (event) => {
    const child = connection.session(event.sessionId);
    if (child) follow(child, event.targetInfo);
  });
  await top.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });
  return {
    records,
    sessions,
    // Resolves once no request has started or ended for quietMs and none is open.
    async idle(quietMs = 500, limitMs = 60_000) {
      const start = Date.now();
      while (Date.now() - start < limitMs) {
        if (inFlight.size === 0 && Date.now() - lastActivity >= quietMs) return;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error(`requests still open: ${[...inFlight.values()].map((r) => r.url).join(", ")}`);
    },
  };
}

// A page whose uncaught errors and console errors are kept in errors[].
export async function openPage(browser, url, { errors = [] } = {}) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(`console: ${message.text()}`);
  });
  if (url) await page.goto(url, { waitUntil: "load" });
  return page;
}

// Waits until the page's service worker controls it (after a first visit's install). A page
// whose document was still on its way when the worker took over the pages open (clients.claim)
// stays without it: such a page is loaded again, as a person would.
export async function waitForServiceWorker(page, timeoutMs = 60_000) {
  const controlled = (ms) =>
    page.evaluate(async (ms) => {
      await navigator.serviceWorker.ready;
      const start = performance.now();
      while (!navigator.serviceWorker.controller && performance.now() - start < ms)
        await new Promise((resolve) => setTimeout(resolve, 50));
      return navigator.serviceWorker.controller !== null;
    }, ms);
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("the service worker did not take over the page")), timeoutMs);
  });
  try {
    const taken = await Promise.race([controlled(3000), late]);
    if (taken) return;
    await Promise.race([page.reload({ waitUntil: "load" }), late]);
    if (!(await Promise.race([controlled(3000), late]))) throw new Error("the service worker did not take over the page");
  } finally {
    clearTimeout(timer);
  }
}

// ---- The DOM contract.

// Sets the page's options (the checkboxes) as given: {daw, leadSheetBacking, salvage}.
export async function setOptions(page, options) {
  await page.evaluate((options) => {
    const ids = { daw: "option-daw", leadSheetBacking: "option-backing", salvage: "option-salvage" };
    for (const [key, id] of Object.entries(ids)) {
      const box = document.getElementById(id);
      if (box.checked !== Boolean(options[key])) box.click();
    }
  }, options);
}

// Picks files with #files (all at once, as one choice) and waits until the list holds
// `expected` songs, each with its outcome.
export async function upload(page, files, expected, timeoutMs = 300_000) {
  const input = await page.$("#files");
  await input.uploadFile(...files);
  await page.waitForFunction(
    (expected) =>
      document.querySelectorAll("#song-list .result[data-outcome]").length >= expected &&
      document.getElementById("outcome").dataset.outcome,
    { timeout: timeoutMs, polling: "mutation" },
    expected,
  );
}

// Every song of the list from index `from` on, shown in turn (its button in the list): its
// outcome, console lines, notes and downloads, each download as its name, size and SHA-256 (and its
// bytes, base64, for the names that `whole` matches).
export async function readSongs(page, from = 0, whole = /\.mxl$/) {
  return page.evaluate(
    async (from, wholeSource) => {
      const whole = new RegExp(wholeSource);
      const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
      const base64 = (bytes) => {
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000)
          text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      const songs = [];
      const items = [...document.querySelectorAll("#song-list li")].slice(from);
      for (const item of items) {
        item.querySelector("button").click();
        const outcome = document.getElementById("outcome").dataset.outcome;
        const lines = [...document.getElementById("console").children].map((line) => line.textContent);
        const files = {};
        for (const a of document.querySelectorAll("#downloads a[download]")) {
          const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
          files[a.download] = {
            size: bytes.length,
            sha256: hex(await crypto.subtle.digest("SHA-256", bytes)),
            bytes: whole.test(a.download) ? base64(bytes) : undefined,
          };
        }
        const notes = [...document.querySelectorAll("#notes li")].map((note) => note.textContent);
        songs.push({ title: document.getElementById("song-title").textContent, outcome, lines, notes, files });
      }
      return songs;
    },
    from,
    whole.source,
  );
}

// Waits until the page's document has not changed for quietMs (the views drawn, a lead sheet
// engraved in its worker), at most limitMs.
export async function settled(page, quietMs = 1000, limitMs = 60_000) {
  await page.evaluate(
    (quietMs, limitMs) =>
      new Promise((resolve) => {
        let timer = setTimeout(done, quietMs);
        const limit = setTimeout(done, limitMs);
        const observer = new MutationObserver(() => {
          clearTimeout(timer);
          timer = setTimeout(done, quietMs);
        });
        function done() {
          observer.disconnect();
          clearTimeout(timer);
          clearTimeout(limit);
          resolve();
        }
        observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      }),
    quietMs,
    limitMs,
  );
}

// The bytes of one download of the song shown, for a message on a difference.
export async function downloadBytes(page, name) {
  const text = await page.evaluate(async (name) => {
    const a = [...document.querySelectorAll("#downloads a[download]")].find((link) => link.download === name);
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    let out = "";
    for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(out);
  }, name);
  return Buffer.from(text, "base64");
}

// ---- The report: one line per failed check, then "N passed, M failed".
export function reporter(name) {
  let passed = 0;
  let failed = 0;
  return {
    check(ok, what, detail = "") {
      if (ok) passed++;
      else {
        failed++;
        console.log(`FAIL ${name}: ${what}${detail ? `: ${detail}` : ""}`);
      }
      return ok;
    },
    note(text) {
      console.log(`${name}: ${text}`);
    },
    get failed() {
      return failed;
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exitCode = failed ? 1 : 0;
    },
  };
}

// Runs a test's body with its reporter; an exception is one more failure.
export async function run(name, body) {
  const report = reporter(name);
  try {
    await body(report);
  } catch (error) {
    report.check(false, "the test ran to its end", error.stack || String(error));
  }
  report.finish();
  process.exit(process.exitCode);
}
