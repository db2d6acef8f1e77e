// The page by keyboard alone, with a name on every control, and readable in a small window:
//   - the accessibility tree (CDP Accessibility.getFullAXTree) has no button, checkbox, text box
//     or other control without a name, with a song shown;
//   - Tab reaches the file input and every other control that is shown; the file input opens
//     its chooser from the keyboard, and the songs chosen convert; Space ticks an option; Enter
//     on a song of the list shows it;
//   - at 390 x 844 (a phone) and at 200 % zoom (a 1280 x 800 window: 640 x 400 CSS pixels at
//     two device pixels each), with the dense song's 518-character console lines shown, no
//     element reaches past the right edge of the window and no console line runs out of its box.
//
//   node tests/web/access_test.mjs
import fs from "node:fs";
import path from "node:path";
import { BUILD, ROOT, WEB, launch, openPage, requireBuilt, run, scratch, settled, upload } from "./harness.mjs";
import { execFileSync } from "node:child_process";
import { serve } from "./serve.mjs";

const CONTROLS = new Set([
  "button",
  "checkbox",
  "textbox",
  "searchbox",
  "combobox",
  "listbox",
  "slider",
  "spinbutton",
  "radio",
  "switch",
  "menuitem",
  "tab",
  "link",
]);

const demo = fs.readdirSync(path.join(ROOT, "demo")).map((f) => path.join(ROOT, "demo", f));

// The controls of the tree that have no name: [{role, description}].
async function unnamedControls(page) {
  const session = await page.target().createCDPSession();
  await session.send("Accessibility.enable");
  const { nodes } = await session.send("Accessibility.getFullAXTree");
  await session.detach();
  return nodes
    .filter((node) => !node.ignored && CONTROLS.has(node.role?.value) && !String(node.name?.value ?? "").trim())
    .map((node) => ({ role: node.role.value, backend: node.backendDOMNodeId }));
}

// Describes the focused element, for the lists of the keyboard checks.
const describeFocus = () => {
  const e = document.activeElement;
  if (!e || e === document.body) return "body";
  return e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}:${(e.getAttribute("aria-label") || e.textContent || "").trim().slice(0, 40)}`;
};

// Every shown control that takes the keyboard's focus, described as describeFocus does.
const shownControls = () =>
  [...document.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]")]
    .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0 && !e.closest("[hidden], [inert]"))
    .filter((e) => getComputedStyle(e).visibility !== "hidden")
    .map((e) => (e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}:${(e.getAttribute("aria-label") || e.textContent || "").trim().slice(0, 40)}`));

// Tab from the page's heading on, until the focus comes round again or leaves the page.
async function tabCycle(page, limit = 200) {
  await page.evaluate(() => {
    document.activeElement?.blur();
    window.scrollTo(0, 0);
  });
  await page.click("header h1");
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    const focus = await page.evaluate(describeFocus);
    if (seen.includes(focus) || focus === "body") break;
    seen.push(focus);
  }
  return seen;
}

// What reaches past the window's right edge, and the console lines that run out of their box.
async function overflows(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const past = [];
    // An element inside a box that scrolls or clips its content is held by that box.
    const held = (e) => {
      for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
        const style = getComputedStyle(p);
        if (/(auto|scroll|hidden|clip)/.test(style.overflowX)) return p.getBoundingClientRect().right <= width + 0.5;
      }
      return false;
    };
    for (const e of document.body.querySelectorAll("*")) {
      if (e.closest("[hidden]") || !e.getClientRects().length) continue;
      const box = e.getBoundingClientRect();
      if (box.width > 0 && box.right > width + 0.5 && !held(e))
        past.push(`${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ""} reaches ${Math.round(box.right)} of ${width}`);
    }
    if (document.documentElement.scrollWidth > width) past.push(`the page scrolls sideways: ${document.documentElement.scrollWidth} of ${width}`);
    const consoleBox = document.getElementById("console");
    const lines = [...consoleBox.children].filter((line) => line.scrollWidth > line.clientWidth + 1).length;
    const box = consoleBox.scrollWidth > consoleBox.clientWidth + 1;
    return { past: past.slice(0, 10), lines, box, count: consoleBox.children.length };
  });
}

await run("access", async (report) => {
  requireBuilt(path.join(WEB, "index.html"), path.join(BUILD, "bench/write_song"), path.join(BUILD, "tools/make_fixtures"));
  const work = scratch("access");
  const dense = path.join(work, "dense");
  execFileSync(path.join(BUILD, "bench/write_song"), [dense, "999"]);
  const fixtures = path.join(work, "fixtures");
  execFileSync(path.join(BUILD, "tools/make_fixtures"), [fixtures]);
  const server = await serve(WEB);
  const browser = await launch();
  const errors = [];
  try {
    const page = await openPage(browser, null, { errors });
    await page.setViewport({ width: 1280, height: 800 });
    // The file chooser is answered here: intercepted from the start (asked for only when
    // awaited, as puppeteer's waitForFileChooser does, a chooser is at times missed).
    const session = await page.target().createCDPSession();
    const choosers = [];
    session.on("Page.fileChooserOpened", (event) => choosers.push(event));
    await session.send("Page.enable");
    await session.send("Page.setInterceptFileChooserDialog", { enabled: true });
    await page.goto(server.url, { waitUntil: "load" });

    // ---- By keyboard: Tab to the file input, open its chooser, choose the demo.
    const first = await tabCycle(page);
    report.check(first.includes("#files"), "Tab reaches the file input", first.join(" "));
    // From the heading again (the cycle above has taken the focus out of the page).
    await page.click("header h1");
    for (let i = 0; i < 50 && (await page.evaluate(describeFocus)) !== "#files"; i++) await page.keyboard.press("Tab");
    report.check((await page.evaluate(describeFocus)) === "#files", "Tab stops at the file input", await page.evaluate(describeFocus));
    await page.keyboard.press("Space");
    for (let i = 0; i < 100 && !choosers.length; i++) await new Promise((resolve) => setTimeout(resolve, 50));
    if (!report.check(choosers.length === 1, "Space on the file input opens its chooser")) return;
    report.check(choosers[0].mode === "selectMultiple", "the file input takes several files at once", choosers[0].mode);
    await session.send("DOM.setFileInputFiles", { files: demo, backendNodeId: choosers[0].backendNodeId });
    await page.waitForFunction(() => document.getElementById("outcome").dataset.outcome, { timeout: 60_000 });
    report.check((await page.$eval("#outcome", (e) => e.dataset.outcome)) === "converted", "the demo chosen by keyboard converts");

    // Space ticks an option; Enter on a song of the list shows it.
    await page.focus("#option-daw");
    const before = await page.$eval("#option-daw", (e) => e.checked);
    await page.keyboard.press("Space");
    report.check((await page.$eval("#option-daw", (e) => e.checked)) !== before, "Space ticks an option");
    await page.keyboard.press("Space");
    const fixtureFiles = fs.readdirSync(fixtures).map((f) => path.join(fixtures, f));
    const songs = 1 + fixtureFiles.filter((f) => /\.ex$/i.test(f)).length;
    await upload(page, fixtureFiles, songs);
    await page.focus("#song-list li:first-child button");
    await page.keyboard.press("Enter");
    report.check((await page.$eval("#song-title", (e) => e.textContent)) === "DEMO.EX", "Enter on a song of the list shows it");
    await settled(page);

    // Every control shown is reached by Tab, and shows where the focus is.
    const reached = await tabCycle(page);
    const shown = await page.evaluate(shownControls);
    const missed = shown.filter((c) => !reached.includes(c));
    report.check(missed.length === 0, "Tab reaches every control shown", missed.join(", "));
    const unmarked = [];
    for (let i = 0; i < reached.length; i++) {
      await page.keyboard.press("Tab");
      const marked = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return true;
        const style = getComputedStyle(e);
        return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
      });
      if (!marked) unmarked.push(await page.evaluate(describeFocus));
    }
    report.check(unmarked.length === 0, "the focused control is outlined", [...new Set(unmarked)].join(", "));

    // ---- Names on every control, with a song shown and every part of it open.
    await page.evaluate(() => document.querySelectorAll("#song details").forEach((d) => (d.open = true)));
    const unnamed = await unnamedControls(page);
    const described = [];
    for (const { role, backend } of unnamed) {
      const session = await page.target().createCDPSession();
      const { node } = await session.send("DOM.describeNode", { backendNodeId: backend }).catch(() => ({ node: {} }));
      await session.detach();
      described.push(`${role} <${(node.localName || "?")}${node.attributes ? ` ${node.attributes.join(" ")}` : ""}>`);
    }
    report.check(unnamed.length === 0, "every control has a name", described.join(", "));

    // ---- Small windows, each song in a page of its own: the dense song's long console lines
    // wrap inside the page.
    for (const [label, viewport] of [
      ["390 x 844", { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }],
      ["200 % zoom", { width: 640, height: 400, deviceScaleFactor: 2 }],
    ])
      for (const [title, files] of [
        ["the demo", demo],
        ["the dense song", fs.readdirSync(dense).map((f) => path.join(dense, f))],
      ]) {
        const small = await openPage(browser, null, { errors });
        await small.setViewport(viewport);
        await small.goto(server.url, { waitUntil: "load" });
        await upload(small, files, 1);
        await small.evaluate(() => document.querySelectorAll("#song details").forEach((d) => (d.open = true)));
        await settled(small);
        const found = await overflows(small);
        report.check(found.past.length === 0, `${label}, ${title}: nothing reaches past the window`, found.past.join("; "));
        report.check(found.lines === 0 && !found.box, `${label}, ${title}: every console line inside its box`, `${found.lines} of ${found.count} lines`);
        await small.close();
      }
    report.check(errors.length === 0, "no uncaught error and no console error", errors.join("\n"));
  } finally {
    await browser.close();
    await server.close();
  }
});
