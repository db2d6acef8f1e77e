// The player in headless Chromium, sounding into a fake audio device: nothing of the
// synthesizer or the sound font is fetched before the first play, and the sound font only once;
// play, pause, stop, the play head following the synthesizer's own position across tempo
// changes, a click on the ruler moving it, the end of the song, and a sound font of the user's.
//
//   node tests/web/player_test.mjs      (after scripts/web.sh)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { DEMO, WEB, assert, checks, convert, openPage, sleep, start } from "./roll_player_support.mjs";

const { check, done } = checks();
const session = await start({ audio: true });
const page = await openPage(session);

const SYNTH_FILES = /\/soundfont\/|\/vendor\/js-synthesizer\/|synth-worklet/;
const state = () => page.$eval("#player", (e) => ({ ...e.dataset }));
const headTick = () => page.$eval("#roll", (e) => Number(e.dataset.playTick));
// The play head as the page shows it, and where FluidSynth's own player is.
const positions = () =>
  page.evaluate(async () => {
    const { views } = await import("/src/views.js");
    const player = views[1];
    return { head: Number(document.getElementById("roll").dataset.playTick), synth: await player.synth.retrievePlayerCurrentTick() };
  });
// Ticks a second at a tempo in beats a minute, 96 ticks a beat.
const ticksPerSecond = (bpm) => (bpm / 60) * 96;

await convert(page, path.join(DEMO, "DEMO.EX"));

await check("nothing of the synthesizer or the sound font is fetched before the first play", async () => {
  await sleep(500);
  const early = session.server.requests.filter((r) => SYNTH_FILES.test(r));
  assert(early.length === 0, `fetched before playing: ${early}`);
  assert((await state()).state === "stopped" && (await state()).audioState === "none", "a player was set up");
});

await check("Play: the audio runs and the play head moves at the song's tempo, with the synthesizer", async () => {
  await page.$eval("#roll", (e) => e.scrollIntoView({ block: "center" }));
  await page.click("#player-play");
  await page.waitForSelector("#player[data-state=playing]", { timeout: 30000 });
  assert((await state()).audioState === "running", `audio ${(await state()).audioState}`);
  const first = await positions();
  const t0 = Date.now();
  await sleep(2000);
  const second = await positions();
  const rate = (second.head - first.head) / ((Date.now() - t0) / 1000);
  // The demo opens at 104 beats a minute.
  assert(Math.abs(rate / ticksPerSecond(104) - 1) < 0.25, `${rate.toFixed(1)} ticks a second`);
  for (const p of [first, second]) assert(Math.abs(p.head - p.synth) <= 40, `head ${p.head}, synthesizer ${p.synth}`);
  const time = await page.$eval("#player-time", (e) => e.textContent);
  assert(/^0:0[1-3] \/ 1:05$/.test(time), `time shown: ${time}`);
});

await check("Pause holds the play head and the audio; Play goes on from there", async () => {
  await page.click("#player-pause");
  await page.waitForSelector("#player[data-state=paused][data-audio-state=suspended]");
  const held = await headTick();
  await sleep(700);
  assert((await headTick()) === held, "the play head moved while paused");
  assert(await page.$eval("#player-pause", (b) => b.disabled), "Pause is still enabled");
  await page.click("#player-play");
  await page.waitForSelector("#player[data-state=playing][data-audio-state=running]");
  await sleep(600);
  const p = await positions();
  assert(p.head > held && p.head < held + ticksPerSecond(104) * 1.5, `went on at ${p.head} from ${held}`);
  assert(Math.abs(p.head - p.synth) <= 40, `head ${p.head}, synthesizer ${p.synth}`);
});

await check("the play head follows the synthesizer across the tempo changes of the waltz and the ending", async () => {
  // From 6800: 104, then 101, 99, 96 (from 6912 on), and 105 to 108 from 8064.
  for (const from of [6800, 7900, 9900]) {
    await page.evaluate(async (tick) => {
      const { views } = await import("/src/views.js");
      views[0].seek(tick);
    }, from);
    await sleep(1500);
    const p = await positions();
    assert(p.head > from + 100, `no progress from ${from}: ${p.head}`);
    assert(Math.abs(p.head - p.synth) <= 40, `from ${from}: head ${p.head}, synthesizer ${p.synth}`);
  }
});

await check("a click on the ruler moves the play head there, while playing and while paused", async () => {
  const box = await page.$eval("#roll-scroller", (e) => e.getBoundingClientRect().toJSON());
  const roll = await page.$eval("#roll", (e) => ({ ppt: Number(e.dataset.pixelsPerTick), scroll: Number(e.dataset.scrollX) }));
  const tickAt = (x) => (roll.scroll + x) / roll.ppt;
  await page.mouse.click(box.x + 300, box.y + 30);
  const target = tickAt(300);
  await sleep(400);
  const p = await positions();
  assert(p.head >= target - 5 && p.head < target + ticksPerSecond(110), `head ${p.head} after a click at ${target.toFixed(0)}`);
  assert(Math.abs(p.head - p.synth) <= 40, `head ${p.head}, synthesizer ${p.synth}`);
  await page.click("#player-pause");
  await page.waitForSelector("#player[data-state=paused]");
  await page.mouse.click(box.x + 100, box.y + 10);
  assert(Math.abs((await headTick()) - Math.round(tickAt(100))) <= 1, "a click while paused did not move the head");
  await page.click("#player-play");
  await page.waitForSelector("#player[data-state=playing]");
  await sleep(500);
  const q = await positions();
  assert(q.head >= tickAt(100) && Math.abs(q.head - q.synth) <= 40, `after playing on: head ${q.head}, synthesizer ${q.synth}`);
});

await check("Stop: the audio is suspended and the play head is back at the start", async () => {
  await page.click("#player-stop");
  await page.waitForSelector("#player[data-state=stopped][data-audio-state=suspended]");
  assert((await headTick()) === 0, `head at ${await headTick()}`);
  await sleep(500);
  assert((await headTick()) === 0, "the head moved after Stop");
  assert(await page.$eval("#player-stop", (b) => b.disabled), "Stop is still enabled");
});

await check("played to the end the player stops by itself", async () => {
  const end = await page.$eval("#roll", (e) => Number(e.dataset.endTick));
  await page.evaluate(async (tick) => {
    const { views } = await import("/src/views.js");
    views[0].seek(tick);
  }, end - 150);
  await page.click("#player-play");
  await page.waitForSelector("#player[data-state=stopped]", { timeout: 10000 });
  assert((await page.$eval("#player-message", (e) => e.textContent)) === "Played to the end.", "no word of the end");
  assert((await headTick()) === 0, "the head is not back at the start");
  // And from a place chosen after the end.
  await page.evaluate(async () => {
    const { views } = await import("/src/views.js");
    views[0].seek(4000);
  });
  await page.click("#player-play");
  await page.waitForSelector("#player[data-state=playing]");
  await sleep(500);
  const p = await positions();
  assert(p.head >= 4000 && Math.abs(p.head - p.synth) <= 40, `after the end: head ${p.head}, synthesizer ${p.synth}`);
  await page.click("#player-stop");
});

await check("the sound font is fetched once, the synthesizer's files once each", async () => {
  const fetched = session.server.requests.filter((r) => SYNTH_FILES.test(r));
  assert(fetched.filter((r) => r === "/soundfont/TimGM6mb.sf2").length === 1, `requests: ${fetched}`);
  assert(new Set(fetched).size === fetched.length, `fetched again: ${fetched}`);
});

await check("a sound font of the user's is taken, a file that is none is refused", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvin-sf2-"));
  try {
    const wrong = path.join(dir, "notes.sf2");
    fs.writeFileSync(wrong, "these are no samples");
    const input = await page.$("#soundfont-file");
    await input.uploadFile(wrong);
    await page.waitForFunction(() => document.getElementById("player-message").textContent.includes("not a sound font"));
    assert((await page.$eval("#soundfont-name", (e) => e.textContent)).includes("page's own"), "the page's own was dropped");
    const mine = path.join(dir, "Mine.sf2");
    fs.copyFileSync(path.join(WEB, "soundfont/TimGM6mb.sf2"), mine);
    await input.uploadFile(mine);
    await page.waitForFunction(() => document.getElementById("soundfont-name").textContent === "Mine.sf2 (yours)");
    await page.click("#player-play");
    await page.waitForSelector("#player[data-state=playing]");
    await sleep(800);
    const p = await positions();
    assert(p.head > 50 && Math.abs(p.head - p.synth) <= 40, `with the user's sound font: head ${p.head}, synthesizer ${p.synth}`);
    await page.click("#player-stop");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

await check("another song shown stops the player", async () => {
  await page.click("#player-play");
  await page.waitForSelector("#player[data-state=playing]");
  await convert(page, path.join(DEMO, "DEMO.EX"));
  await page.waitForSelector("#player[data-state=stopped]");
});

await check("no error in the page, its workers or its audio worklet", async () => {
  assert(page.problems.length === 0, page.problems.join("\n"));
});

await session.close();
done();
