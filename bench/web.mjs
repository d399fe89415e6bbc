// The web page's figures, as rows of scripts/bench's table (Google Benchmark's JSON layout):
//   node bench/web.mjs PAGE_DIR BUILD_DIR > web.json
// Web_fps_chromium, Web_fps_firefox: frames a second of the sample production in headless Chromium
// (SwiftShader WebGL) and in Firefox (Xvfb, Mesa's software GL), the frame rate unlimited in both, the
// canvas 640 x 480, against the desktop presentation on the same machine (llvmpipe, unpaced, 640 x 480)
// in alternated pairs; goal 0.9. Beside it the same pairs at 64 x 48 and 1280 x 960 (what a frame
// costs apart from its pixels, and per pixel, on each side) and the browser's cleared frames.
// Web_firstframe: from the start of a cold load (no cache) over a simulated 10 Mbit/s link with 40 ms
// latency to the first presented frame, median of three loads, against 2 s; Web_firstframe_plain the
// same from a static host that compresses nothing, against 3 s. Web_firstframe_meshnamed: the same for
// the sample with its material images renamed, which only its mesh names, against the sample's loads.
// Web_poster, Web_poster_plain: when the poster was painted in those loads, against 0.5 s. Web_bytes,
// Web_bytes_plain: the bodies the server sent for one such load, against 3.5 MB. Web_code:
// the page's code (wasm, js, the page's html, css and js, and the zip library, gzip -9) against 1 MB.
// MIREWORT_WEB_BENCH_SECONDS: the seconds each frame rate is counted over (4).
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import os from "node:os";
import { launch } from "../tests/web/browser.mjs";
import { launchfirefox } from "../tests/web/firefox.mjs";
import { serve } from "../platform/web/serve.mjs";

const [pagedir, builddir] = process.argv.slice(2).map((p) => p && resolve(p));
if (!pagedir || !builddir) {
  console.error("usage: node bench/web.mjs PAGE_DIR BUILD_DIR");
  process.exit(64);
}
const seconds = Number(process.env.MIREWORT_WEB_BENCH_SECONDS || 4);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [];

// The frames a second of both sides are taken over the same moments of the show: from 1 s after the
// first frame of play, for `seconds`, in a fresh run each time.
const skip = 1000;

// The desktop presentation's drawn frames, counted from its trace; `args` such as --window WxH.
function nativefps(args = []) {
  return new Promise((done, fail) => {
    const p = spawn(join(builddir, "mirewort"), args, {
      cwd: join(builddir, "show"),
      env: { ...process.env, SDL_VIDEODRIVER: "offscreen", SDL_AUDIODRIVER: "dummy", MIREWORT_TRACE: "1" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let text = "", first = 0, from = 0;
    p.stderr.on("data", (d) => {
      text += d;
      if (!first && text.includes("pass frame=")) {
        first = Date.now();
        setTimeout(() => { from = Date.now(); text = ""; }, skip);
        setTimeout(() => p.kill("SIGTERM"), skip + seconds * 1000);
      }
    });
    p.on("exit", () => {
      const drawn = (text.match(/pass frame=-?\d+ drawn/g) || []).length;
      if (!first || !from) fail(new Error("the desktop presentation drew nothing"));
      else done(drawn / ((Date.now() - from) / 1000));
    });
  });
}

// Frames a second of a page in a browser, its canvas at w x h pixels (the page follows Module.pagesize).
async function pagefps(page, url, w, h, ready = `document.documentElement.dataset.state === "playing"`) {
  await page.go(url);
  await page.until(ready, 60000);
  await page.eval(`(Module.pagesize = () => [${w}, ${h}], 1)`);
  await new Promise((r) => setTimeout(r, skip));
  const size = await page.eval("[Module.canvas.width, Module.canvas.height]");
  if (size[0] !== w || size[1] !== h) throw new Error(`the canvas is ${size[0]} x ${size[1]}, not ${w} x ${h}`);
  const start = await page.eval("[Module.frames, performance.now()]");
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = await page.eval("[Module.frames, performance.now()]");
  return (end[0] - start[0]) / ((end[1] - start[1]) / 1000);
}

// The least a page can present: a WebGL canvas of the page's kind (no alpha, no antialiasing, a depth
// buffer), cleared each animation frame.
const cleared = `<!doctype html><body style="margin:0;background:#000"><canvas id="c" style="position:fixed;inset:0;width:100%;height:100%"></canvas><script>
  const c = document.getElementById("c");
  const gl = c.getContext("webgl", {alpha: false, antialias: false, depth: true});
  var Module = {canvas: c, frames: 0, pagesize: () => [640, 480]};
  (function frame(t) {
    const [w, h] = Module.pagesize();
    if (c.width !== w || c.height !== h) { c.width = w; c.height = h; gl.viewport(0, 0, w, h); }
    gl.clearColor((t || 0) % 1000 / 1000, 0.2, 0.3, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    Module.frames++;
    requestAnimationFrame(frame);
  })();
</script>`;

// The sample production with every image its mesh names renamed (the letters of the name reversed, the
// mesh patched in place, the same length), the other files as they are: a production whose material
// images the page cannot know before its mesh is read. The mesh is compressed again as scripts/web does.
function renamedcopy() {
  const dir = mkdtempSync(join(os.tmpdir(), "mirewort-bench-web-"));
  const mesh = readFileSync(join(pagedir, "data", "1.plm"));
  const names = new Map();
  for (const m of mesh.toString("latin1").matchAll(/[\x20-\x7e]+\.tga(?=\x00)/gi)) {
    // Only a name with a folder: where its string starts is then certain to be before the last '\'.
    if (!m[0].includes("\\")) continue;
    const base = m[0].slice(m[0].lastIndexOf("\\") + 1);
    const stem = base.slice(0, -4), renamed = [...stem].reverse().join("") + base.slice(-4);
    names.set(base.toLowerCase(), renamed.toLowerCase());
    mesh.write(renamed, m.index + m[0].length - base.length, "latin1");
  }
  mkdirSync(join(dir, "data"));
  mkdirSync(join(dir, "gfx"));
  for (const f of readdirSync(join(pagedir, "data")).filter((f) => !/^1\.plm/.test(f))) copyFileSync(join(pagedir, "data", f), join(dir, "data", f));
  writeFileSync(join(dir, "data", "1.plm"), mesh);
  writeFileSync(join(dir, "data", "1.plm.gz"), gzipSync(mesh, { level: 9 }));
  writeFileSync(join(dir, "data", "1.plm.br"), brotliCompressSync(mesh, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: mesh.length } }));
  for (const f of readdirSync(join(pagedir, "gfx"))) {
    const [, base, packed] = /^(.*?\.tga)((?:\.gz|\.br)?)$/i.exec(f) || [null, f, ""];
    copyFileSync(join(pagedir, "gfx", f), join(dir, "gfx", (names.get(base.toLowerCase()) || base) + packed));
  }
  return dir;
}

const renamed = renamedcopy();
const server = await serve({ "/": pagedir }, {
  routes: { "/cleared.html": (req, res) => res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(cleared) },
});
const site = `http://127.0.0.1:${server.port}/`;
const count = { bytes: 0 };
const slow = await serve({ "/": pagedir, "/renamed/": renamed }, { link: { bits: 10e6, latency: 40 }, count });
const plainslow = await serve({ "/": pagedir }, { link: { bits: 10e6, latency: 40 }, count, plain: true });
try {
  // Side by side, in pairs: the page and the desktop one right after the other (which first alternating),
  // three pairs, the ratio their median. Both at 640 x 480 (the page's canvas at 1 pixel a point), then
  // at 64 x 48, where drawing the pixels costs next to nothing, and at 1280 x 960, which give what a
  // frame costs per pixel on each side; and the browser's own cleared frames, the least it presents.
  const sizes = [[640, 480], [64, 48], [1280, 960]];
  const pairs = 3;
  const launches = {
    chromium: () => launch(["--autoplay-policy=no-user-gesture-required", "--disable-frame-rate-limit", "--disable-gpu-vsync"]),
    firefox: () => launchfirefox({ unpaced: true }),
  };
  const what = { chromium: "headless Chromium (SwiftShader)", firefox: "Firefox on Xvfb (Mesa llvmpipe)" };
  for (const name of ["chromium", "firefox"]) {
    // One browser for all of its measurements, each a load of its own in the same tab.
    const browser = await launches[name]();
    const page = await browser.page();
    const got = {};
    try {
      for (const [w, h] of sizes) {
        const web = [], desktop = [], ratios = [];
        for (let i = 0; i < pairs; i++) {
          const one = () => pagefps(page, `${site}?pair=${i}`, w, h).then((f) => web.push(f));
          const two = () => nativefps(w === 640 && h === 480 ? [] : ["--window", `${w}x${h}`]).then((f) => desktop.push(f));
          if (i % 2) { await two(); await one(); } else { await one(); await two(); }
          ratios.push(web[i] / desktop[i]);
        }
        got[`${w}x${h}`] = { web: median(web), desktop: median(desktop), ratio: median(ratios) };
      }
      const empties = [];
      for (let i = 0; i < pairs; i++) empties.push(await pagefps(page, `${site}cleared.html?pair=${i}`, 640, 480, "Module.frames > 0"));
      got.cleared = median(empties);
    } finally {
      await browser.close();
    }
    const main = got["640x480"], small = got["64x48"], large = got["1280x960"];
    // Milliseconds a frame costs for each million pixels more, from the small canvas to the large one.
    const perpixel = (a, b) => (1000 / b - 1000 / a) / ((1280 * 960 - 64 * 48) / 1e6);
    rows.push({
      name: `Web_fps_${name}`, ratio: main.ratio, goal_min: 0.9, met: main.ratio >= 0.9 ? 1 : 0,
      web_fps: main.web, desktop_fps: main.desktop,
      ratio_64x48: small.ratio, web_fps_64x48: small.web, desktop_fps_64x48: small.desktop,
      ratio_1280x960: large.ratio, web_fps_1280x960: large.web, desktop_fps_1280x960: large.desktop,
      web_ms_per_Mpixel: perpixel(small.web, large.web), desktop_ms_per_Mpixel: perpixel(small.desktop, large.desktop),
      web_cleared_fps: got.cleared,
      label: `frames a second of the sample production in ${what[name]}, canvas 640 x 480 | the desktop presentation (llvmpipe, 640 x 480) in the same run, median of ${pairs} alternated pairs`,
    });
  }

  // Cold loads over the slow link: no cache, so every byte comes again. Each round loads the sample, and
  // the same show with its material images renamed, which the page can know only from its mesh.
  const browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
  try {
    const firsts = [], bytes = [], named = [], posters = [];
    const plain = { firsts: [], bytes: [], posters: [] };
    // The poster's paint is the largest contentful paint that is the poster.
    const watchposter = `window.__poster = 0; new PerformanceObserver((l) => { for (const e of l.getEntries())
      if (e.element && e.element.id === "poster") __poster = e.startTime; }).observe({ type: "largest-contentful-paint", buffered: true });`;
    const coldload = async (url) => {
      const p = await browser.page();
      await p.send("Network.enable");
      await p.send("Network.setCacheDisabled", { cacheDisabled: true });
      await p.preload(watchposter);
      count.bytes = 0;
      await p.go(url);
      const ms = await p.until("Module.firstframe", 60000);
      const sent = count.bytes;
      const poster = await p.eval("__poster");
      await p.close();
      return [ms, sent, poster];
    };
    for (let i = 0; i < 3; i++) {
      const sample = async (server, into) => {
        const [ms, sent, poster] = await coldload(`http://127.0.0.1:${server.port}/?load=${i}`);
        into.firsts.push(ms);
        into.bytes.push(sent);
        into.posters.push(poster);
      };
      const other = async () => named.push((await coldload(`http://127.0.0.1:${slow.port}/?load=${i}&production=${encodeURIComponent(`http://127.0.0.1:${slow.port}/renamed/`)}`))[0]);
      const ours = () => sample(slow, { firsts, bytes, posters });
      if (i % 2) { await other(); await sample(plainslow, plain); await ours(); } else { await ours(); await sample(plainslow, plain); await other(); }
    }
    rows.push({
      name: "Web_firstframe_meshnamed", ratio: median(named) / median(firsts), ms: median(named), sample_ms: median(firsts),
      ms_min: Math.min(...named), ms_max: Math.max(...named),
      label: "cold load to the first frame over the same link, the sample with its material images renamed (named only in its mesh), median of 3 | the sample, whose images the page fetches from the start, in the same rounds",
    });
    const loadrows = (suffix, from, got, goal) => {
      const first = median(got.firsts), wire = median(got.bytes), poster = median(got.posters);
      rows.push({
        name: `Web_firstframe${suffix}`, ratio: first / goal, goal_max: 1, met: first <= goal ? 1 : 0, ms: first,
        ms_min: Math.min(...got.firsts), ms_max: Math.max(...got.firsts),
        label: `cold page load to the first presented frame over 10 Mbit/s with 40 ms latency, sample production, ${from}, median of 3 | ${goal / 1000} s`,
      });
      rows.push({
        name: `Web_poster${suffix}`, ratio: poster / 500, goal_max: 1, met: poster > 0 && poster <= 500 ? 1 : 0, ms: poster,
        label: `the same loads: the poster painted (its largest contentful paint), ${from}, median of 3 | 0.5 s`,
      });
      rows.push({
        name: `Web_bytes${suffix}`, ratio: wire / 3.5e6, goal_max: 1, met: wire <= 3.5e6 ? 1 : 0, bytes: wire,
        label: `bytes the server sent for one cold load of the page with the sample production, ${from} | 3.5 MB`,
      });
    };
    loadrows("", "from our server (brotli where the browser takes it)", { firsts, bytes, posters }, 2000);
    loadrows("_plain", "from a static host that compresses nothing (the page unpacks the .gz files)", plain, 3000);
  } finally {
    await browser.close();
  }
} finally {
  server.close();
  slow.close();
  plainslow.close();
  rmSync(renamed, { recursive: true, force: true });
}

const gz = (f) => gzipSync(readFileSync(join(pagedir, f)), { level: 9 }).length;
const sum = (xs) => xs.reduce((a, b) => a + b, 0);
// The page is its markup and the style and scripts in page/, each file compressed on its own, as sent.
const pagefiles = ["index.html", ...readdirSync(join(pagedir, "page")).filter((f) => /\.(css|js)$/.test(f)).map((f) => `page/${f}`)];
const code = [gz("mirewort.wasm"), gz("mirewort.js"), sum(pagefiles.map(gz)), gz("fflate.js")];
const total = sum(code);
rows.push({
  name: "Web_code", ratio: total / 1048576, goal_max: 1, met: total <= 1048576 ? 1 : 0,
  wasm_kb: code[0] / 1024, js_kb: code[1] / 1024, page_kb: code[2] / 1024, zip_kb: code[3] / 1024,
  label: "the page's code, gzip -9, without the production | 1 MB",
});

// The machine line of the table, in Google Benchmark's own layout (the load average on one line).
const load = os.loadavg().map((v) => v.toFixed(2)).join(", ");
const body = JSON.stringify({ benchmarks: rows }, null, 2).slice(1);
console.log(`{\n  "context": {\n    "num_cpus": ${os.cpus().length},\n    "load_avg": [${load}]\n  },${body}`);
