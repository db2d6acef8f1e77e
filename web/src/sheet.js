// The lead sheet view: the song's MusicXML lead sheet (result.leadSheet) engraved into pages
// by Verovio in a worker of its own (src/sheet-worker.js), shown as the paper will hold them,
// and printed with the browser's print, one sheet page a printed page (style.css, "Lead
// sheet").
//
// The library loads only when the first lead sheet is shown. The files it needs, for the page
// to keep offline (all relative to the page):
//   src/sheet-worker.js
//   vendor/verovio/verovio-module.mjs   (the engraver, WebAssembly inside, about 2.3 MB gzipped)
//   vendor/verovio/verovio.mjs          (its toolkit's interface)
export const SHEET_FILES = ["src/sheet-worker.js", "vendor/verovio/verovio-module.mjs", "vendor/verovio/verovio.mjs"];

const $ = (id) => document.getElementById(id);

// Paper sizes in millimetres, as the worker lays the pages out for them.
const PAPER = {
  a4: { name: "A4", width: 210, height: 297 },
  letter: { name: "Letter", width: 215.9, height: 279.4 },
};
const PAPER_KEY = "torvin.paper";

function defaultPaper() {
  try {
    const saved = localStorage.getItem(PAPER_KEY);
    if (PAPER[saved]) return saved;
  } catch {
    // no storage: the locale decides
  }
  return /-(US|CA)\b/i.test(navigator.language || "") ? "letter" : "a4";
}

// ---- The worker, started with the first lead sheet; one request at a time is what matters
// (the latest), earlier answers are dropped.
let worker = null;
const waiting = new Map();
let requests = 0;

function engrave(xml, paper) {
  if (!worker) {
    worker = new Worker(new URL("./sheet-worker.js", import.meta.url), { type: "module" });
    worker.onmessage = ({ data }) => {
      const done = waiting.get(data.id);
      waiting.delete(data.id);
      if (!done) return;
      if (data.error) done.reject(new Error(data.error));
      else done.resolve(data);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      for (const done of waiting.values()) done.reject(new Error(event.message || "the engraver could not start"));
      waiting.clear();
      worker.terminate();
      worker = null;
    };
  }
  return new Promise((resolve, reject) => {
    const id = ++requests;
    waiting.set(id, { resolve, reject });
    worker.postMessage({ type: "render", id, xml, paper });
  });
}

// The score's title, from the first lines of the MusicXML text.
function titleOf(xml) {
  const found = /<work-title>([\s\S]*?)<\/work-title>/.exec(xml.slice(0, 8192));
  if (!found) return "";
  const doc = new DOMParser().parseFromString(`<t>${found[1]}</t>`, "application/xml");
  return doc.documentElement.textContent.trim();
}

// A style of the document's head, set to text (left alone when it already is: a new style
// sheet has the whole document's style worked out again).
function headStyle(id, text) {
  let style = $(id);
  if (!style) {
    style = document.createElement("style");
    style.id = id;
    document.head.append(style);
  }
  if (style.textContent !== text) style.textContent = text;
}

// An SVG page as an element of this document, parsed as SVG (inert: nothing in it runs). Every
// page carries the same styles: its rules (scoped to its own id) and the music text font
// (@font-face, some 60 kB). A style in an SVG of the document is the document's, and each new
// one has the style of every page already shown worked out again (tens of milliseconds a page
// with the backing parts): so the pages lose theirs, and the head has them once, for every page.
function svgElement(text) {
  const doc = new DOMParser().parseFromString(text, "image/svg+xml");
  const svg = doc.documentElement;
  for (const style of svg.querySelectorAll("style")) {
    const rules = style.textContent;
    if (/^\s*@font-face/.test(rules)) headStyle("sheet-font", rules);
    else if (svg.id) headStyle("sheet-rules", rules.replaceAll(`#${svg.id}`, ".sheet-page > svg"));
    style.remove();
  }
  return document.adoptNode(svg);
}

// ---- The view.
let paper = "a4";
let current = null; // {song, result, xml, title}
let generation = 0;
// Pages already engraved for the last few results, so that going back to a song shows them at
// once (a sheet with its backing parts is a megabyte or two of SVG text: only a few are kept).
const KEPT = 4;
const engraved = new Map(); // result -> {paper, pages}, the last used last
function keep(result, pages) {
  engraved.delete(result);
  engraved.set(result, pages);
  while (engraved.size > KEPT) engraved.delete(engraved.keys().next().value);
}

// The paper of the pages on the screen, and of the printed page while a sheet is there to print
// (without one, the page prints as the browser would).
function setPaper(printing) {
  const { width, height } = PAPER[paper];
  document.documentElement.style.setProperty("--sheet-aspect", `${width} / ${height}`);
  headStyle("sheet-page-size", printing ? `@page { size: ${width}mm ${height}mm; margin: 0; }` : "");
}

function clear() {
  ++generation;
  current = null;
  delete document.documentElement.dataset.sheet;
  setPaper(false);
  $("sheet-pages").replaceChildren();
  $("sheet-pages").removeAttribute("aria-label");
  $("sheet-print").disabled = true;
  $("sheet").hidden = true;
}

function songName(song) {
  return song.folder ? `${song.folder}/${song.name}` : song.name;
}

// Resolves once the next frame is drawn: in the task after it.
const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// Puts the pages in, one a frame (a page of a score with its backing is some 200 kB of SVG to
// parse, then lay out and draw), each parsed after the one before is drawn, so that no task
// does more than one page; unless another sheet is asked for meanwhile.
async function place(pages, started, mine) {
  const box = $("sheet-pages");
  const count = pages.length;
  box.replaceChildren();
  for (const [index, text] of pages.entries()) {
    if (index > 0) await afterFrame();
    if (mine !== generation) return;
    const page = document.createElement("div");
    page.className = "sheet-page";
    page.setAttribute("role", "img");
    page.setAttribute("aria-label", `Page ${index + 1} of ${count}`);
    page.append(svgElement(text));
    box.append(page);
  }
  box.removeAttribute("aria-busy");
  box.dataset.paper = paper;
  const section = $("sheet");
  section.dataset.pages = String(count);
  section.dataset.renderMs = String(Math.round(performance.now() - started));
  $("sheet-status").textContent = `${count} ${count === 1 ? "page" : "pages"}, ${PAPER[paper].name}.`;
  $("sheet-print").disabled = false;
  setPaper(true);
  document.documentElement.dataset.sheet = "ready";
}

async function render() {
  const shown = current;
  const mine = ++generation;
  const started = performance.now();
  const section = $("sheet");
  const cached = engraved.get(shown.result);
  if (cached) keep(shown.result, cached);
  delete document.documentElement.dataset.sheet;
  setPaper(false);
  delete section.dataset.pages;
  delete section.dataset.renderMs;
  delete section.dataset.engraveMs;
  $("sheet-print").disabled = true;
  $("sheet-pages").setAttribute("aria-busy", "true");
  if (cached && cached.paper === paper) {
    await place(cached.pages, started, mine);
    return;
  }
  $("sheet-status").textContent = "Engraving the lead sheet…";
  try {
    const answer = await engrave(shown.xml, paper);
    keep(shown.result, { paper: answer.paper, pages: answer.pages });
    if (mine !== generation) return;
    section.dataset.engraveMs = String(Math.round(answer.milliseconds));
    await place(answer.pages, started, mine);
  } catch (error) {
    if (mine !== generation) return;
    $("sheet-pages").replaceChildren();
    $("sheet-pages").removeAttribute("aria-busy");
    $("sheet-status").textContent = `The lead sheet could not be shown: ${error.message}.`;
  }
}

export const sheetView = {
  mount() {
    paper = defaultPaper();
    const select = $("sheet-paper");
    select.value = paper;
    setPaper(false);
    select.addEventListener("change", () => {
      paper = PAPER[select.value] ? select.value : "a4";
      try {
        localStorage.setItem(PAPER_KEY, paper);
      } catch {
        // kept for this visit only
      }
      setPaper(false);
      if (current) render();
    });
    $("sheet-print").addEventListener("click", () => window.print());
    // While a song converts the outcome is empty and the song's views are not shown again
    // until it is done: the sheet of the song shown before is not this one's, nor to print.
    const outcome = $("outcome");
    new MutationObserver(() => {
      if (!outcome.dataset.outcome && current) clear();
    }).observe(outcome, { attributes: true, attributeFilter: ["data-outcome"] });
  },

  show(song, result) {
    if (!result || !result.leadSheet || !result.leadSheet.length) {
      clear();
      return;
    }
    if (current && current.result === result && document.documentElement.dataset.sheet === "ready") return;
    const xml = new TextDecoder().decode(result.leadSheet);
    const title = titleOf(xml);
    current = { song, result, xml, title };
    $("sheet").hidden = false;
    const name = songName(song);
    $("sheet-pages").setAttribute("aria-label", title ? `${title} (${name}), lead sheet` : `${name}, lead sheet`);
    render();
  },
};
