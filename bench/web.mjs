// The web page's figures, as rows of scripts/bench's table (Google Benchmark's JSON layout):
//   node bench/web.mjs PAGE_DIR BUILD_DIR > web.json
// Web_fps_chromium, Web_fps_firefox: frames a second of the sample production in headless Chromium
// (SwiftShader WebGL) and in Firefox (Xvfb, Mesa's software GL), the frame rate unlimited in both,
// against the desktop presentation on the same machine (llvmpipe, unpaced) in this run; goal 0.9.
// Web_firstframe: from the start of a cold load (no cache) over a simulated 10 Mbit/s link with 40 ms
// latency to the first presented frame, median of three loads, against 4 s. Web_bytes: the bodies the
// server sent for one such load, against 3.5 MB. Web_code: the page's code (wasm, js, html and the zip
// library, gzip -9) against 1 MB.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import os from "node:os";
import { launch } from "../tests/web/browser.mjs";
import { launchfirefox } from "../tests/web/firefox.mjs";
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

// Frames a second of the page in a browser, over `seconds` after the first second of play.
async function pagefps(browser, site) {
  const page = await browser.page();
  await page.go(site);
  await page.until(`document.documentElement.dataset.state === "playing"`, 60000);
  await new Promise((r) => setTimeout(r, 1000));
  const start = await page.eval("[Module.frames, performance.now()]");
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = await page.eval("[Module.frames, performance.now()]");
  await page.close();
  return (end[0] - start[0]) / ((end[1] - start[1]) / 1000);
}

const server = await serve({ "/": pagedir });
const site = `http://127.0.0.1:${server.port}/`;
const count = { bytes: 0 };
const slow = await serve({ "/": pagedir }, { link: { bits: 10e6, latency: 40 }, count });
try {
  // Side by side: each browser, then the desktop, in one run.
  const fps = {};
  const chromium = await launch(["--autoplay-policy=no-user-gesture-required", "--disable-frame-rate-limit", "--disable-gpu-vsync"]);
  try { fps.chromium = await pagefps(chromium, site); } finally { await chromium.close(); }
  const firefox = await launchfirefox({ unpaced: true });
  try { fps.firefox = await pagefps(firefox, site); } finally { await firefox.close(); }
  const desktop = await nativefps();
  for (const [name, what] of [["chromium", "headless Chromium (SwiftShader)"], ["firefox", "Firefox on Xvfb (Mesa llvmpipe)"]]) {
    rows.push({
      name: `Web_fps_${name}`, ratio: fps[name] / desktop, goal_min: 0.9, met: fps[name] >= 0.9 * desktop ? 1 : 0,
      web_fps: fps[name], desktop_fps: desktop,
      label: `frames a second of the sample production in ${what} | the desktop presentation (llvmpipe) in the same run`,
    });
  }

  // Cold loads over the slow link: no cache, so every byte comes again.
  const browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
  try {
    const firsts = [], bytes = [];
    for (let i = 0; i < 3; i++) {
      const p = await browser.page();
      await p.send("Network.enable");
      await p.send("Network.setCacheDisabled", { cacheDisabled: true });
      count.bytes = 0;
      await p.go(`http://127.0.0.1:${slow.port}/?load=${i}`);
      firsts.push(await p.until("Module.firstframe", 60000));
      bytes.push(count.bytes);
      await p.close();
    }
    const first = median(firsts), wire = median(bytes);
    rows.push({
      name: "Web_firstframe", ratio: first / 4000, goal_max: 1, met: first <= 4000 ? 1 : 0, ms: first,
      ms_min: Math.min(...firsts), ms_max: Math.max(...firsts),
      label: "cold page load to the first presented frame over 10 Mbit/s with 40 ms latency, sample production, median of 3 | 4 s",
    });
    rows.push({
      name: "Web_bytes", ratio: wire / 3.5e6, goal_max: 1, met: wire <= 3.5e6 ? 1 : 0, bytes: wire,
      label: "bytes the server sent for one cold load of the page with the sample production (compressed where the browser takes it) | 3.5 MB",
    });
  } finally {
    await browser.close();
  }
} finally {
  server.close();
  slow.close();
}

const code = ["mirewort.wasm", "mirewort.js", "index.html", "fflate.js"].map((f) => gzipSync(readFileSync(join(pagedir, f)), { level: 9 }).length);
const total = code.reduce((a, b) => a + b, 0);
rows.push({
  name: "Web_code", ratio: total / 1048576, goal_max: 1, met: total <= 1048576 ? 1 : 0,
  wasm_kb: code[0] / 1024, js_kb: code[1] / 1024, html_kb: code[2] / 1024, zip_kb: code[3] / 1024,
  label: "the page's code, gzip -9, without the production | 1 MB",
});

// The machine line of the table, in Google Benchmark's own layout (the load average on one line).
const load = os.loadavg().map((v) => v.toFixed(2)).join(", ");
const body = JSON.stringify({ benchmarks: rows }, null, 2).slice(1);
console.log(`{\n  "context": {\n    "num_cpus": ${os.cpus().length},\n    "load_avg": [${load}]\n  },${body}`);
