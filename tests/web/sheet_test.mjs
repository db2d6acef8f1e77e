// The lead sheet in the page (web/src/sheet.js): the demo's sheet is engraved with its title,
// chord symbols, rehearsal marks, tempo marks and time signatures; with the backing parts it
// shows every part, the drums on a percussion staff; a song without a lead sheet shows none;
// the sheet has an accessible name and is printed alone, one sheet page a PDF page, for A4 and
// Letter; the fixtures' sheets too. Prints how long the demo's sheet took to appear.
//
//   node tests/web/sheet_test.mjs   (after scripts/web.sh and a native build for
//                                    build/tools/make_fixtures; needs pdfinfo and pdftotext)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  ROOT,
  convert,
  download,
  openPage,
  requireFile,
  scratchDir,
  serve,
  sheetSettled,
  siteWithout,
  showSong,
  startBrowser,
  tally,
} from "./sheet-harness.mjs";

requireFile("build/web/index.html", "run scripts/web.sh first");
requireFile("build/tools/make_fixtures", "build it: cmake -S . -B build -G Ninja && cmake --build build");
const t = tally();
const scratch = scratchDir();
const demo = ["DEMO.EX", ...fs.readdirSync(path.join(ROOT, "demo")).filter((f) => /\.\$lb$/i.test(f))].map((f) =>
  path.join(ROOT, "demo", f),
);

// ---- What the score says it holds, read from its MusicXML text.
function all(xml, pattern) {
  return [...xml.matchAll(pattern)].map((m) => m[1]);
}
const ALTER = { 1: "♯", "-1": "♭" };
function chordSymbols(xml) {
  return all(xml, /<harmony>([\s\S]*?)<\/harmony>/g).map((h) => {
    const step = (/<root-step>(\w)<\/root-step>/.exec(h) || [])[1] || "";
    const alter = ALTER[(/<root-alter>(-?\d)<\/root-alter>/.exec(h) || [])[1]] || "";
    const kind = (/<kind[^>]*text="([^"]*)"/.exec(h) || [])[1] || "";
    const bass = /<bass-step>(\w)<\/bass-step>/.exec(h);
    const bassAlter = ALTER[(/<bass-alter>(-?\d)<\/bass-alter>/.exec(h) || [])[1]] || "";
    return `${step}${alter}${kind}${bass ? `/${bass[1]}${bassAlter}` : ""}`;
  });
}
function scoreFacts(xml) {
  return {
    title: (/<work-title>([^<]*)<\/work-title>/.exec(xml) || [])[1],
    chords: chordSymbols(xml),
    rehearsals: all(xml, /<rehearsal[^>]*>([^<]*)<\/rehearsal>/g),
    tempos: all(xml, /<metronome[^>]*>([\s\S]*?)<\/metronome>/g).length,
    // The first part's time signatures (every part has the same), and how many all parts have.
    times: all(xml.slice(xml.indexOf("<part "), xml.indexOf("</part>")), /<time[^>]*>([\s\S]*?)<\/time>/g).map(
      (time) => `${/<beats>(\d+)<\/beats>/.exec(time)[1]}/${/<beat-type>(\d+)<\/beat-type>/.exec(time)[1]}`,
    ),
    timeCount: all(xml, /<time[^>]*>([\s\S]*?)<\/time>/g).length,
    parts: all(xml, /<part-name[^>]*>([^<]*)<\/part-name>/g),
    percussion: /<sign>percussion<\/sign>/.test(xml),
  };
}

// ---- What the page shows.
function shownSheet(page) {
  return page.evaluate(() => {
    // A chord symbol's accidentals are the music font's figured bass glyphs (SMuFL U+EA63 ...).
    const SMUFL = { "\uEA63": "𝄫", "\uEA64": "♭", "\uEA65": "♮", "\uEA66": "♯", "\uEA67": "𝄪" };
    const texts = (selector) =>
      [...document.querySelectorAll(`#sheet-pages ${selector}`)].map((e) =>
        e.textContent.replace(/\s+/g, "").replace(/[\uEA63-\uEA67]/g, (c) => SMUFL[c]),
      );
    // A time signature's digits are glyphs too (SMuFL timeSig0 = U+E080 ...), the numerator's
    // above the denominator's.
    const meter = (sig) => {
      const rows = new Map();
      for (const use of sig.querySelectorAll("use")) {
        const glyph = /#E08([0-9])-/.exec(use.getAttribute("xlink:href") || use.getAttribute("href") || "");
        const at = /translate\(\s*(-?[\d.]+)[ ,]+(-?[\d.]+)/.exec(use.getAttribute("transform") || "");
        if (!glyph || !at) continue;
        const y = Number(at[2]);
        if (!rows.has(y)) rows.set(y, []);
        rows.get(y).push([Number(at[1]), glyph[1]]);
      }
      return [...rows.entries()]
        .sort((a, b) => a[0] - b[0])
        .map(([, digits]) => digits.sort((a, b) => a[0] - b[0]).map((d) => d[1]).join(""))
        .join("/");
    };
    const pages = [...document.querySelectorAll("#sheet-pages .sheet-page")];
    return {
      hidden: document.getElementById("sheet").hidden,
      ready: document.documentElement.dataset.sheet === "ready",
      pages: pages.length,
      pagesSaid: Number(document.getElementById("sheet").dataset.pages),
      svgs: document.querySelectorAll("#sheet-pages .sheet-page > svg").length,
      pageLabels: pages.map((p) => `${p.getAttribute("role")}: ${p.getAttribute("aria-label")}`),
      name: document.getElementById("sheet-pages").getAttribute("aria-label"),
      heading: texts("g.pgHead").join(" "),
      chords: texts("g.harm"),
      rehearsals: texts("g.reh"),
      tempos: document.querySelectorAll("#sheet-pages g.tempo").length,
      times: [...document.querySelectorAll("#sheet-pages g.meterSig")].map(meter),
      labels: [...document.querySelectorAll("#sheet-pages g.label")].map((e) => e.textContent.trim()),
      percussionClefs: [...document.querySelectorAll("#sheet-pages g.clef use")].filter((u) =>
        /^#E069-/.test(u.getAttribute("xlink:href") || u.getAttribute("href") || ""),
      ).length,
      printDisabled: document.getElementById("sheet-print").disabled,
      renderMs: Number(document.getElementById("sheet").dataset.renderMs),
      engraveMs: Number(document.getElementById("sheet").dataset.engraveMs),
      paper: document.getElementById("sheet-pages").dataset.paper,
    };
  });
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const noSpace = (list) => list.map((s) => s.replace(/\s+/g, ""));

function checkSheet(label, facts, shown, song) {
  t.check(`${label}: engraved, one SVG a page`, shown.ready && shown.pages > 0 && shown.svgs === shown.pages && shown.pagesSaid === shown.pages, JSON.stringify(shown).slice(0, 300));
  t.check(`${label}: the title ${facts.title} heads the sheet`, shown.heading.includes(facts.title), shown.heading);
  t.check(`${label}: every chord symbol, in order`, same(shown.chords, noSpace(facts.chords)), `${shown.chords.join(" ")} / ${facts.chords.join(" ")}`);
  t.check(`${label}: every rehearsal mark, in order`, same(shown.rehearsals, noSpace(facts.rehearsals)), `${shown.rehearsals.join(" | ")} / ${facts.rehearsals.join(" | ")}`);
  t.check(`${label}: a tempo mark for each (${facts.tempos})`, shown.tempos === facts.tempos, `${shown.tempos}`);
  // Each part's staff shows each of its time signatures, and a courtesy one ends a line before
  // a change at the next: so the changes, in order, and at least one signature a part each.
  const changes = (list) => list.filter((m, i) => i === 0 || m !== list[i - 1]);
  t.check(
    `${label}: every time signature (${changes(facts.times).join(" ")}), on every part`,
    same(changes(shown.times), changes(facts.times)) && shown.times.length >= facts.timeCount,
    `${shown.times.join(" ")} / ${facts.times.join(" ")}`,
  );
  t.check(`${label}: every part named`, same(shown.labels, facts.parts), `${shown.labels.join(", ")} / ${facts.parts.join(", ")}`);
  t.check(
    `${label}: named by the song and as a lead sheet, its pages as images`,
    shown.name === `${facts.title} (${song}), lead sheet` &&
      shown.pageLabels.every((l, i) => l === `img: Page ${i + 1} of ${shown.pages}`),
    `${shown.name}; ${shown.pageLabels.join("; ")}`,
  );
  t.check(`${label}: printable`, !shown.printDisabled);
}

function pdfFacts(file) {
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  const pages = Number((/^Pages:\s+(\d+)/m.exec(info) || [])[1]);
  const size = (/^Page size:\s+([\d.]+) x ([\d.]+)/m.exec(info) || []).slice(1).map(Number);
  const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
  const perPage = [];
  for (let p = 1; p <= pages; ++p)
    perPage.push(execFileSync("pdftotext", ["-f", String(p), "-l", String(p), file, "-"], { encoding: "utf8" }));
  return { pages, size, text, perPage };
}

const PAPER_POINTS = { a4: [595.28, 841.89], letter: [612, 792] };

async function choosePaper(page, paper) {
  const before = await page.$eval("#sheet-pages", (e) => e.dataset.paper);
  if (before === paper) return;
  await page.select("#sheet-paper", paper);
  await page.waitForFunction(
    (wanted) => document.documentElement.dataset.sheet === "ready" && document.getElementById("sheet-pages").dataset.paper === wanted,
    { timeout: 60000 },
    paper,
  );
}

const flat = (text) => text.replace(/\s+/g, " ").trim();

// Every line of text the page shows outside the lead sheet, and every console line (whole,
// even where the console box is scrolled).
async function textBesideSheet(page) {
  return page.evaluate(() => {
    const lines = [...document.querySelectorAll("#console div")].map((l) => l.textContent);
    const outside = [...document.querySelectorAll("body > *, main > *, #sheet > *")].filter(
      (e) => !e.contains(document.getElementById("sheet-pages")) && e.id !== "sheet-pages",
    );
    for (const e of outside) lines.push(...e.innerText.split("\n"));
    return lines;
  });
}

async function checkPrint(page, label) {
  const pageLines = await textBesideSheet(page);
  for (const paper of ["a4", "letter"]) {
    await choosePaper(page, paper);
    const shown = await shownSheet(page);
    const file = path.join(scratch, `${label}-${paper}.pdf`);
    fs.writeFileSync(file, await page.pdf({ preferCSSPageSize: true }));
    const pdf = pdfFacts(file);
    const [w, h] = PAPER_POINTS[paper];
    t.check(`${label}, ${paper}: the PDF has the sheet's ${shown.pages} pages`, pdf.pages === shown.pages, `${pdf.pages}`);
    t.check(`${label}, ${paper}: on ${paper} paper`, Math.abs(pdf.size[0] - w) < 1 && Math.abs(pdf.size[1] - h) < 1, pdf.size.join(" x "));
    t.check(`${label}, ${paper}: no page of the PDF is blank`, pdf.perPage.every((text) => text.trim().length > 0));
    t.check(`${label}, ${paper}: the title and a chord symbol are printed`, pdf.text.includes("HOMEWARD") && pdf.text.includes("Fmaj7"));
    const printed = flat(pdf.text);
    const leaked = pageLines.map(flat).filter((line) => line.length >= 4 && printed.includes(line));
    t.check(`${label}, ${paper}: nothing of the rest of the page is printed`, leaked.length === 0, leaked.join(" | "));
  }
}

// The gaps between the page's frames, and the page's long tasks, from now until a few frames
// after its lead sheet is in place (the last page put in is drawn in the frame after).
function watchFrames(page) {
  return page.evaluate(() => {
    window.frameGaps = [];
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
    let last = performance.now();
    let after = 0;
    const tick = (now) => {
      window.frameGaps.push(now - last);
      last = now;
      if (document.documentElement.dataset.sheet === "ready") ++after;
      if (after < 3) requestAnimationFrame(tick);
      else window.framesDone = true;
    };
    requestAnimationFrame(tick);
  });
}

async function worstFrames(page) {
  await page.waitForFunction(() => window.framesDone);
  return page.evaluate(
    () => `longest frame ${Math.max(...window.frameGaps).toFixed(0)} ms, longest task ${Math.max(0, ...window.longTasks).toFixed(0)} ms`,
  );
}

const session = await startBrowser();
try {
  // ---- The demo's sheet, with the frames drawn while it converts and is engraved.
  {
    const { page, errors } = await openPage(session);
    await watchFrames(page);
    await convert(page, demo);
    await sheetSettled(page);
    const shown = await shownSheet(page);
    const xml = new TextDecoder().decode(await download(page, "DEMO.musicxml"));
    const facts = scoreFacts(xml);
    checkSheet("demo", facts, shown, "DEMO.EX");
    t.check("demo: no chord degree hidden in the score is printed", !shown.chords.some((c) => /\(/.test(c)), shown.chords.join(" "));
    console.log(
      `demo: sheet shown ${shown.renderMs} ms after the song (library loaded and engraved; engraving ${shown.engraveMs} ms), ${shown.pages} pages ${shown.paper}; while converting and showing it: ${await worstFrames(page)}`,
    );

    // Keyboard: from the paper choice, Tab reaches the print button and Enter prints.
    await page.evaluate(() => {
      window.printed = 0;
      window.print = () => ++window.printed;
    });
    const labelled = await page.evaluate(() => ({
      paper: [...document.getElementById("sheet-paper").labels].map((l) => l.textContent.trim()),
      print: document.getElementById("sheet-print").textContent.trim(),
    }));
    t.check("the paper choice has its label, the print button its name", same(labelled, { paper: ["Paper"], print: "Print lead sheet" }), JSON.stringify(labelled));
    await page.focus("#sheet-paper");
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => document.activeElement.id);
    await page.keyboard.press("Enter");
    t.check("Tab from the paper choice reaches Print lead sheet, Enter prints", focused === "sheet-print" && (await page.evaluate(() => window.printed)) === 1, `${focused}`);

    // Another paper: laid out again for it, the same score.
    await choosePaper(page, shown.paper === "a4" ? "letter" : "a4");
    const other = await shownSheet(page);
    t.check(`demo on ${other.paper}: laid out again, every chord symbol still there`, other.paper !== shown.paper && same(other.chords, shown.chords));

    // A song without a lead sheet shows none; the demo shown again shows its sheet at once.
    fs.writeFileSync(path.join(scratch, "NOTSONG.EX"), "This is a text file, not a memory dump.\n".repeat(8));
    fs.writeFileSync(path.join(scratch, "CUT.EX"), fs.readFileSync(path.join(ROOT, "demo/DEMO.EX")).subarray(0, 48));
    // Whenever the outcome is emptied (a song converting), is a sheet still offered?
    await page.evaluate(() => {
      window.sheetWhileConverting = 0;
      window.conversionsSeen = 0;
      const outcome = document.getElementById("outcome");
      new MutationObserver(() => {
        if (outcome.dataset.outcome) return;
        ++window.conversionsSeen;
        if (document.documentElement.dataset.sheet || !document.getElementById("sheet").hidden) ++window.sheetWhileConverting;
      }).observe(outcome, { attributes: true, attributeFilter: ["data-outcome"] });
    });
    await convert(page, [path.join(scratch, "NOTSONG.EX"), path.join(scratch, "CUT.EX")]);
    const whileConverting = await page.evaluate(() => [window.conversionsSeen, window.sheetWhileConverting]);
    t.check("while another song converts, the sheet shown before is gone", whileConverting[0] > 0 && whileConverting[1] === 0, whileConverting.join(" "));
    for (const [index, name] of [[1, "NOTSONG.EX"], [2, "CUT.EX"]]) {
      await showSong(page, index);
      const outcome = await page.$eval("#outcome", (e) => e.dataset.outcome);
      const none = await shownSheet(page);
      const pageRule = await page.evaluate(() => document.getElementById("sheet-page-size").textContent);
      t.check(
        `${name} (${outcome}): no lead sheet shown, none to print, the paper left to the browser`,
        outcome !== "converted" && none.hidden && none.pages === 0 && !none.ready && none.printDisabled && pageRule === "",
        JSON.stringify(none).slice(0, 200),
      );
    }
    await showSong(page, 0);
    await sheetSettled(page);
    const again = await shownSheet(page);
    t.check("the demo shown again shows its sheet", again.ready && same(again.chords, shown.chords));

    await checkPrint(page, "demo");
    t.check("demo: no console error, no uncaught error", errors.length === 0, errors.join(" | "));
    await page.close();
  }

  // ---- With the backing parts: every part, the drums on a percussion staff, printed on
  // several pages.
  {
    const { page, errors } = await openPage(session);
    await watchFrames(page);
    await convert(page, demo, { backing: true });
    await sheetSettled(page);
    const frames = await worstFrames(page);
    const shown = await shownSheet(page);
    const xml = new TextDecoder().decode(await download(page, "DEMO.musicxml"));
    const facts = scoreFacts(xml);
    t.check("backing: the lead sheet holds the backing parts", facts.parts.length === 6 && facts.percussion, facts.parts.join(", "));
    checkSheet("backing", facts, shown, "DEMO.EX");
    t.check("backing: the drums on a percussion staff", shown.percussionClefs > 0, `${shown.percussionClefs}`);
    t.check("backing: more than one page", shown.pages > 1, `${shown.pages}`);
    console.log(
      `backing: sheet shown ${shown.renderMs} ms after the song (engraving ${shown.engraveMs} ms), ${shown.pages} pages ${shown.paper}; while converting and showing it: ${frames}`,
    );
    await checkPrint(page, "backing");
    t.check("backing: no console error, no uncaught error", errors.length === 0, errors.join(" | "));
    await page.close();
  }

  // ---- The engraver not to be had (offline before it was kept): the page says so, offers no
  // print, and the song's downloads are there all the same.
  {
    const lacking = await serve(siteWithout(path.join(scratch, "site"), ["vendor/verovio/verovio-module.mjs"]));
    const { page, errors } = await openPage({ browser: session.browser, server: lacking });
    await convert(page, demo);
    await sheetSettled(page);
    const state = await page.evaluate(() => ({
      status: document.getElementById("sheet-status").textContent,
      pages: document.querySelectorAll("#sheet-pages .sheet-page").length,
      print: document.getElementById("sheet-print").disabled,
      ready: document.documentElement.dataset.sheet,
      downloads: [...document.querySelectorAll("#downloads a[download]")].map((a) => a.download),
    }));
    t.check(
      "engraver missing: the page says the sheet could not be shown, offers no print, keeps the downloads",
      /could not be shown/.test(state.status) && state.pages === 0 && state.print && !state.ready && state.downloads.includes("DEMO.musicxml"),
      JSON.stringify(state),
    );
    t.check("engraver missing: no uncaught error", !errors.some((e) => e.startsWith("uncaught")), errors.join(" | "));
    await page.close();
    await lacking.close();
  }

  // ---- The fixtures' sheets: other meters, repeated patterns, parts without chords.
  {
    const fixtures = path.join(scratch, "fixtures");
    fs.mkdirSync(fixtures);
    execFileSync(path.join(ROOT, "build/tools/make_fixtures"), [fixtures]);
    const files = fs.readdirSync(fixtures).sort().map((f) => path.join(fixtures, f));
    const { page, errors } = await openPage(session);
    await convert(page, files);
    const songs = await page.$$eval("#song-list li button", (buttons) => buttons.map((b) => b.textContent));
    for (const [index, song] of songs.entries()) {
      await showSong(page, index);
      await sheetSettled(page);
      const xml = new TextDecoder().decode(await download(page, song.replace(/\.EX$/i, ".musicxml")));
      checkSheet(`fixture ${song}`, scoreFacts(xml), await shownSheet(page), song);
    }
    t.check("fixtures: no console error, no uncaught error", errors.length === 0, errors.join(" | "));
    await page.close();
  }
} catch (error) {
  t.check("the test ran to its end", false, error.stack);
} finally {
  await session.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
t.finish();
