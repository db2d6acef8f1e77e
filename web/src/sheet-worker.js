// The lead sheet worker: engraves a MusicXML score into SVG pages with Verovio, away from the
// page's thread (a score with its backing parts takes the better part of a second). Started by
// src/sheet.js when the first lead sheet is shown; the library loads with it.
//
// Messages in, each answered by one message with the same id:
//   {type: "render", id, xml (text), paper: "a4" | "letter"}
//       -> {id, pages: [svg text, one a page], milliseconds, paper} or {id, error}
import createVerovioModule from "../vendor/verovio/verovio-module.mjs";
import { VerovioToolkit } from "../vendor/verovio/verovio.mjs";

// Page sizes and margins in tenths of a millimetre, the toolkit's page unit. The left margin is
// the widest: a rehearsal mark at the head of a system is centred on its first bar line, and
// half of the longest ("Normal: Pop 8Bt") must fit in it. The spacing is a little wider than the
// toolkit's own, four measures of a lead sheet a line, so that chord symbols have room.
const PAPER = {
  a4: { pageWidth: 2100, pageHeight: 2970 },
  letter: { pageWidth: 2159, pageHeight: 2794 },
};
const LAYOUT = {
  pageMarginTop: 100,
  pageMarginBottom: 100,
  pageMarginLeft: 240,
  pageMarginRight: 120,
  spacingLinear: 0.35,
  breaks: "auto",
  breaksNoWidow: true, // a last measure alone on the last page goes on the line before
  footer: "none",
  header: "auto",
  svgViewBox: true,
  svgFormatRaw: true,
};

const ready = createVerovioModule().then((module) => new VerovioToolkit(module));

// A chord's degrees marked print-object="no" only say what its kind's text already spells
// ("7sus4" with the seventh as a degree); the toolkit would print them a second time, as
// "G7sus4(7)". Only the copy that is engraved loses them.
function withoutHiddenDegrees(xml) {
  return xml.replace(/<degree\s+print-object="no"\s*>[\s\S]*?<\/degree>/g, "");
}

// The steps of a tempo ramp are kept for players as directions with blank words and a
// <sound tempo>, meant to print nothing; the toolkit draws each as a tempo mark. Only the copy
// that is engraved loses them (the page plays the .MID, not the sheet).
function withoutSilentTempoSteps(xml) {
  return xml.replace(
    /<direction\b[^>]*>\s*<direction-type>\s*<words>\s*<\/words>\s*<\/direction-type>[\s\S]*?<\/direction>/g,
    "",
  );
}

function render(toolkit, { xml, paper }) {
  const started = performance.now();
  toolkit.setOptions({ ...LAYOUT, ...(PAPER[paper] || PAPER.a4) });
  if (!toolkit.loadData(withoutSilentTempoSteps(withoutHiddenDegrees(xml)))) throw new Error("the lead sheet could not be read");
  const pages = [];
  for (let page = 1, count = toolkit.getPageCount(); page <= count; ++page) pages.push(toolkit.renderToSVG(page));
  return { pages, milliseconds: performance.now() - started, paper: PAPER[paper] ? paper : "a4" };
}

self.onmessage = async ({ data }) => {
  try {
    const toolkit = await ready;
    if (data.type === "render") self.postMessage({ id: data.id, ...render(toolkit, data) });
  } catch (error) {
    self.postMessage({ id: data.id, error: String(error && error.message ? error.message : error) });
  }
};
