// The web page's figures, as rows of scripts/bench's table (Google Benchmark's JSON layout):
//   node bench/web.mjs PAGE_DIR BUILD_DIR > web.json
// Web_fps: frames a second of the sample production in headless Chromium (SwiftShader WebGL, the frame
// rate unlimited), against the desktop presentation on the same machine (llvmpipe, unpaced) in this run.
// Web_code: the page's code (wasm, js and html, gzip -9) against 1 MB. Web_firstframe: from the start
// of the page's load to its first presented frame, median of five loads, against 2 s.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import os from "node:os";
import { launch } from "../tests/web/browser.mjs";
import { serve } from "../platform/web/serve.mjs";

const [pagedir, builddir] = process.argv.slice(2).map((p) => p && resolve(p));
if (!pagedir || !builddir) {
  console.error("usage: node bench/web.mjs PAGE_DIR BUILD_DIR");
  process.exit(64);
}
const seconds = Number(process.env.MIREWORT_WEB_BENCH_SECONDS || 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [];

// The desktop presentation's drawn frames over the same span, counted from its trace.
function nativefps() {
  return new Promise((done, fail) => {
    const p = spawn(join(builddir, "mirewort"), [], {
      cwd: join(builddir, "show"),
      env: { ...process.env, SDL_VIDEODRIVER: "offscreen", SDL_AUDIODRIVER: "dummy", MIREWORT_TRACE: "1" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let text = "", first = 0;
    p.stderr.on("data", (d) => {
      text += d;
      if (!first && text.includes("pass frame=")) {
        first = Date.now();
        text = "";
        setTimeout(() => p.kill("SIGTERM"), seconds * 1000);
      }
    });
    p.on("exit", () => {
      const drawn = (text.match(/pass frame=-?\d+ drawn/g) || []).length;
      if (!first) fail(new Error("the desktop presentation drew nothing"));
      else done(drawn / ((Date.now() - first) / 1000));
    });
  });
}

const server = await serve({ "/": pagedir });
const site = `http://127.0.0.1:${server.port}/`;
const browser = await launch(["--autoplay-policy=no-user-gesture-required", "--disable-frame-rate-limit", "--disable-gpu-vsync"]);
try {
  const page = await browser.page();
  await page.go(site);
  await page.until("Module.frames >= 1", 30000);
  await new Promise((r) => setTimeout(r, 1000));
  const start = await page.eval("[Module.frames, performance.now()]");
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = await page.eval("[Module.frames, performance.now()]");
  const webfps = (end[0] - start[0]) / ((end[1] - start[1]) / 1000);
  const desktop = await nativefps();
  rows.push({
    name: "Web_fps", ratio: webfps / desktop, web_fps: webfps, desktop_fps: desktop,
    label: "frames a second of the sample production in headless Chromium (SwiftShader) | the desktop presentation (llvmpipe) in the same run",
  });

  const firsts = [];
  for (let i = 0; i < 5; i++) {
    const p = await browser.page();
    await p.go(`${site}?load=${i}`);
    firsts.push(await p.until("Module.firstframe", 30000));
    await p.send("Page.close").catch(() => {});
  }
  const first = median(firsts);
  rows.push({
    name: "Web_firstframe", ratio: first / 2000, goal_max: 1, met: first <= 2000 ? 1 : 0, ms: first,
    ms_min: Math.min(...firsts), ms_max: Math.max(...firsts),
    label: "page load to the first presented frame, sample production, localhost, median of 5 | 2 s",
  });
} finally {
  await browser.close();
  server.close();
}

const code = ["mirewort.wasm", "mirewort.js", "index.html"].map((f) => gzipSync(readFileSync(join(pagedir, f)), { level: 9 }).length);
const total = code.reduce((a, b) => a + b, 0);
rows.push({
  name: "Web_code", ratio: total / 1048576, goal_max: 1, met: total <= 1048576 ? 1 : 0,
  wasm_kb: code[0] / 1024, js_kb: code[1] / 1024, html_kb: code[2] / 1024,
  label: "the page's code, gzip -9, without the production | 1 MB",
});

// The machine line of the table, in Google Benchmark's own layout (the load average on one line).
const load = os.loadavg().map((v) => v.toFixed(2)).join(", ");
const body = JSON.stringify({ benchmarks: rows }, null, 2).slice(1);
console.log(`{\n  "context": {\n    "num_cpus": ${os.cpus().length},\n    "load_avg": [${load}]\n  },${body}`);
