// The page's pictures in docs/: loading (over a slow link), a failure's dialog, playing, and paused with
// its control bar, each at a phone's size (390 x 844, 2 pixels a point) and at 1080p, in headless Chromium:
//   node tests/web/screenshots.mjs PAGE_DIR DOCS_DIR
// written as JPEG through ffmpeg (docs/web-STATE-phone.jpg, docs/web-STATE-1080p.jpg).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launch } from "./browser.mjs";
import { serve } from "../../platform/web/serve.mjs";

const [pagedir, docs] = process.argv.slice(2).map((p) => p && resolve(p));
if (!pagedir || !docs) {
  console.error("usage: node tests/web/screenshots.mjs PAGE_DIR DOCS_DIR");
  process.exit(64);
}
const scratch = mkdtempSync(join(tmpdir(), "mirewort-shots-"));
const fast = await serve({ "/": pagedir });
const slow = await serve({ "/": pagedir }, { link: { bits: 2e6, latency: 40 } });
const browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
const state = "document.documentElement.dataset.state";
const sizes = [["phone", 390, 844, 2, true], ["1080p", 1920, 1080, 1, false]];
const states = [
  ["loading", slow, "/", async (page) => { await page.until(`parseFloat(document.getElementById("barfill").style.width) > 30`, 60000); }],
  ["failure", fast, "/?production=https://example.invalid/shows/mine/", async (page) => { await page.until(`${state} === "ended"`, 30000); await page.until(`${state.replace(".state", ".cause")}`, 30000); }],
  ["playing", fast, "/", async (page) => { await page.until(`${state} === "playing"`, 30000); await new Promise((r) => setTimeout(r, 12000)); }],
  // Paused at 40 s with K, the control bar shown by the key.
  ["paused", fast, "/?t=40", async (page) => {
    await page.until(`${state} === "playing"`, 30000);
    await page.key("k", "KeyK", 75, "k");
    await page.until(`${state} === "paused"`, 10000);
    await new Promise((r) => setTimeout(r, 600));
  }],
];
try {
  for (const [size, w, h, scale, mobile] of sizes) {
    for (const [name, server, path, wait] of states) {
      const page = await browser.page(w, h);
      await page.resize(w, h, scale, mobile);
      await page.send("Network.enable");
      await page.send("Network.setCacheDisabled", { cacheDisabled: true });
      await page.go(`http://127.0.0.1:${server.port}${path}`);
      await wait(page);
      const png = join(scratch, "shot.png"), out = join(docs, `web-${name}-${size}.jpg`);
      writeFileSync(png, await page.screenshot());
      execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-i", png, "-q:v", "4", out]);
      console.log(`wrote ${out}`);
      await page.close();
    }
  }
} finally {
  await browser.close();
  fast.close();
  slow.close();
  rmSync(scratch, { recursive: true, force: true });
}
