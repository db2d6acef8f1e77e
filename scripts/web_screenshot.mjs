// The web page after converting the demo song, as scripts/web_screenshot.sh takes it: a window
// 1280 by 1440 pixels, light and dark (prefers-color-scheme): the outcome, downloads and console,
// the piano roll and the lead sheet's first lines.
//   node scripts/web_screenshot.mjs PNG
import fs from "node:fs";
import path from "node:path";
import { ROOT, WEB, launch, openPage, settled, upload } from "../tests/web/harness.mjs";
import { serve } from "../tests/web/serve.mjs";

const out = path.resolve(process.argv[2] || path.join(ROOT, "docs/web.png"));
const demo = fs.readdirSync(path.join(ROOT, "demo")).map((f) => path.join(ROOT, "demo", f));
const server = await serve(WEB);
const browser = await launch();
try {
  for (const scheme of ["light", "dark"]) {
    const errors = [];
    const page = await openPage(browser, null, { errors });
    await page.setViewport({ width: 1280, height: 1440, deviceScaleFactor: 1 });
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    await page.goto(server.url, { waitUntil: "load" });
    await upload(page, demo, 1);
    await settled(page, 1500);
    const picture = scheme === "light" ? out : out.replace(/\.png$/, "-dark.png");
    await page.screenshot({ path: picture });
    if (errors.length) throw new Error(errors.join("\n"));
    console.log(`web_screenshot: wrote ${path.relative(process.cwd(), picture)}`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
