// The browser tests of the web page, in headless Chromium (SwiftShader WebGL) and in Firefox (on an X
// display with Mesa's software GL, sound into a null sink), against servers on 127.0.0.1 of our own:
//   node tests/web/run.mjs PAGE_DIR BUILD_DIR
// MIREWORT_WEB_BROWSERS=chromium (or firefox) runs one of them only; MIREWORT_WEB_ONLY=TEXT only the
// checks whose name holds TEXT.
// PAGE_DIR is scripts/web's build/web (the page with the sample production); BUILD_DIR the desktop
// build, for mirewort-render and the fixture writer. Failed comparisons leave their pictures in
// BUILD_DIR/web-test/.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launch } from "./browser.mjs";
import { launchfirefox } from "./firefox.mjs";
import { serve } from "../../platform/web/serve.mjs";

const [pagedir, builddir] = process.argv.slice(2).map((p) => p && resolve(p));
if (!pagedir || !builddir) {
  console.error("usage: node tests/web/run.mjs PAGE_DIR BUILD_DIR");
  process.exit(64);
}
const outdir = join(builddir, "web-test");
rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), "mirewort-web-"));
const fixtures = join(scratch, "fixtures");
const fixture = JSON.parse(execFileSync(join(builddir, "tests", "webfixture"), [fixtures]).toString());

// The .zip productions, made with the page's own zip library: the sample under one top folder, as
// "zip -r sample.zip show/" makes it; the short show with every name in capitals (the page must find
// them as the desktop does); and the bad ones, each refused for one cause.
const flate = createRequire(import.meta.url)(join(pagedir, "fflate.js"));
function filesof(dir, prefix = "") {
  const out = {};
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) Object.assign(out, filesof(join(dir, e.name), `${prefix}${e.name}/`));
    else out[prefix + e.name] = new Uint8Array(readFileSync(join(dir, e.name)));
  }
  return out;
}
const short = filesof(join(fixtures, "short"));
// The short show as a clone without Git LFS holds it: its soundtrack the pointer Git keeps in its place.
for (const [name, bytes] of Object.entries(short)) {
  mkdirSync(join(fixtures, "lfs", name, ".."), { recursive: true });
  writeFileSync(join(fixtures, "lfs", name), name === "data/track.mp3"
    ? "version https://git-lfs.github.com/spec/v1\noid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n" : bytes);
}
const renamed = (files, name) => Object.fromEntries(Object.entries(files).map(([k, v]) => [name(k), v]));
const writezip = (name, bytes) => writeFileSync(join(fixtures, name), bytes);
writezip("sample.zip", flate.zipSync(renamed(filesof(join(builddir, "show")), (k) => `show/${k}`), { level: 1 }));
writezip("short.zip", flate.zipSync(renamed(short, (k) => `Short/${k.toUpperCase()}`), { level: 1 }));
const escaping = flate.zipSync({ ...short, "data/../../x": new Uint8Array(1) }, { level: 1 });
writezip("escape.zip", escaping);
writezip("cut.zip", escaping.subarray(0, escaping.length >> 1));
writezip("notzip.zip", Buffer.from("not an archive, only text that ends in .zip\n"));
writezip("noprod.zip", flate.zipSync(Object.fromEntries(Object.entries(short).filter(([k]) => k.startsWith("gfx/"))), { level: 1 }));
// The mesh stored, one byte of it changed: the archive opens, the member's checksum does not hold.
{
  const stored = flate.zipSync(short, { level: 0 });
  const name = Buffer.from("data/1.plm"), at = Buffer.from(stored).indexOf(name);
  const crc = Uint8Array.from(stored);
  crc[at + name.length + 64] ^= 0x5a;
  writezip("crc.zip", crc);
  // One member's entry in the central directory changed: the mesh marked encrypted; the soundtrack said to be
  // larger than the page takes for one.
  const patched = (member, change) => {
    const bytes = Buffer.from(stored);
    for (let cd = bytes.indexOf("PK\x01\x02", 0, "latin1"); cd >= 0; cd = bytes.indexOf("PK\x01\x02", cd + 4, "latin1"))
      if (bytes.toString("latin1", cd + 46, cd + 46 + member.length) === member) change(bytes, cd);
    return bytes;
  };
  writezip("locked.zip", patched("data/1.plm", (b, cd) => { b[cd + 8] |= 1; }));
  writezip("big.zip", patched("data/track.mp3", (b, cd) => b.writeUInt32LE(80 * 1048576, cd + 24)));
  // What libzip refuses as inconsistent: the mesh's local header under another name than the directory's;
  // the first member's data said to run on over the next one's header (members overlapping).
  writezip("renamed.zip", patched("data/1.plm", (b, cd) => { b[b.readUInt32LE(cd + 42) + 30] = 0x44; }));
  const first = Buffer.from(stored);
  for (let cd = first.indexOf("PK\x01\x02", 0, "latin1"); cd >= 0; cd = first.indexOf("PK\x01\x02", cd + 4, "latin1"))
    if (first.readUInt32LE(cd + 42) === 0) first.writeUInt32LE(first.readUInt32LE(cd + 20) + 40, cd + 20);
  writezip("overlap.zip", first);
  // An image the mesh names, one byte of its pixels changed: the show goes on without it, saying why.
  const floor = Buffer.from(stored);
  floor[floor.indexOf("gfx/floor.tga", 0, "latin1") + 13 + 40] ^= 0x5a;
  writezip("crcimage.zip", floor);
}
// The mesh deflated, stated a byte shorter than it is in both headers (its checksum the data's).
{
  const packed = Buffer.from(flate.zipSync(short, { level: 1 })), size = short["data/1.plm"].length;
  for (let cd = packed.indexOf("PK\x01\x02", 0, "latin1"); cd >= 0; cd = packed.indexOf("PK\x01\x02", cd + 4, "latin1"))
    if (packed.toString("latin1", cd + 46, cd + 56) === "data/1.plm") {
      packed.writeUInt32LE(size - 1, cd + 24);
      packed.writeUInt32LE(size - 1, packed.readUInt32LE(cd + 42) + 22);
    }
  writezip("longer.zip", packed);
}
// Past the caps of platform/zip.h: ten names of 64 kB, 32767 folders deep (their folders alone, each
// made by slicing, cost a tab gigabytes).
{
  const names = {};
  for (let i = 0; i < 10; i++) names["a/".repeat(32767) + String.fromCharCode(102 + i)] = new Uint8Array(0);
  writezip("deep.zip", flate.zipSync({ ...short, ...names }, { level: 1 }));
}

// A soundtrack far larger than the page takes, sent as fast as the page reads it: with its length, and
// without (chunked, so that only the count while it streams can stop it). Each counts what it sent.
const MiB = 1048576;
const sent = {};
const huge = (withlength) => (req, res) => {
  const key = withlength ? "sized" : "chunked";
  sent[key] = 0;
  const headers = { "Content-Type": "audio/mpeg", "Access-Control-Allow-Origin": "*" };
  if (withlength) headers["Content-Length"] = String(1536 * MiB);
  res.writeHead(200, headers);
  const chunk = Buffer.alloc(MiB);
  const pump = () => {
    while (!res.destroyed && sent[key] < 1536 * MiB) {
      sent[key] += chunk.length;
      if (!res.write(chunk)) return res.once("drain", pump);
    }
    res.end();
  };
  res.on("close", () => res.destroy());
  pump();
};
// The page's site, and another one: with CORS headers (and the huge tracks), and without.
// The page under /quick/ waits 2 s for a silent server instead of 30 (its only difference).
const quickstate = readFileSync(join(pagedir, "page", "state.js"), "utf8").replace("const STALL = 30000;", "const STALL = 2000;");
if (!quickstate.includes("const STALL = 2000;")) throw new Error("page/state.js holds no STALL to shorten");
const later = (file) => (req, res) => setTimeout(() => res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(readFileSync(file)), 250);
const server = await serve({ "/": pagedir, "/quick/": pagedir, "/fixtures/": fixtures }, {
  routes: { "/elsewhere.html": (req, res) => res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>elsewhere</title><p>elsewhere"),
            "/spa/data/track.mp3": (req, res) => res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><p>app</p>"),
            "/spa/data/1.plm": (req, res) => res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><p>app</p>"),
            "/spa/data/1a.plm": (req, res) => res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><p>app</p>"),
            "/quick/page/state.js": (req, res) => res.writeHead(200, { "Content-Type": "text/javascript" }).end(quickstate),
            // Answered late, so that images asked for together are all asked before any comes, however
            // loaded the machine; asked one after another, each would still come before the next is asked.
            ...Object.fromEntries(["bark", "moss", "sap"].map((n) => [`/fixtures/named/gfx/${n}.tga`, later(join(fixtures, "named", "gfx", `${n}.tga`))])) },
});
// A soundtrack cut short (half the length it announces sent, then the connection closed), one never answered,
// and one whose server goes silent after its first kilobyte.
const music = readFileSync(join(fixtures, "short", "data", "track.mp3"));
const musicheaders = (length) => ({ "Content-Type": "audio/mpeg", "Access-Control-Allow-Origin": "*", "Content-Length": String(length) });
const stalled = [];
const routes = {
  "/huge/data/track.mp3": huge(true), "/chunked/data/track.mp3": huge(false),
  "/cut/data/track.mp3": (req, res) => { res.writeHead(200, musicheaders(2 * music.length)); res.write(music, () => res.destroy()); },
  "/silent/data/track.mp3": (req, res) => { stalled.push(res); },
  "/trickle/data/track.mp3": (req, res) => { stalled.push(res); res.writeHead(200, musicheaders(music.length)); res.write(music.subarray(0, 1024)); },
};
const cors = await serve(Object.fromEntries(["short", "huge", "chunked", "cut", "silent", "trickle"].map((n) => [`/${n}/`, join(fixtures, "short")])),
  { cors: true, routes });
const closed = await serve({ "/short/": join(fixtures, "short") });
const gone = await serve({});
gone.close();
const site = `http://127.0.0.1:${server.port}`;
const other = `http://127.0.0.1:${cors.port}`, refusing = `http://127.0.0.1:${closed.port}`, nobody = `http://127.0.0.1:${gone.port}`;

let failures = 0, kind = "";
const renewing = new Set();
async function check(name, body, { again = true } = {}) {
  if (process.env.MIREWORT_WEB_ONLY && !name.includes(process.env.MIREWORT_WEB_ONLY)) return;
  for (const b of renewing) b.renew();
  const started = Date.now();
  try {
    try {
      await body();
    } catch (e) {
      // Firefox itself now and then stops answering while it plays into the null sink, and on a loaded
      // two-core machine it now and then never starts a page's sound after a key (the page's state is
      // not the question then): once, the check runs again in a fresh Firefox.
      if (!again || kind !== "firefox" || !/firefox did not answer|timed out after/.test(e.message)) throw e;
      console.log(`      ${kind}: ${name}: again, after ${e.message}`);
      for (const b of renewing) b.renew();
      await body();
    }
    console.log(`ok    ${kind}: ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    failures++;
    console.log(`FAIL  ${kind}: ${name}: ${e.message}`);
  }
}

// A browser of the kind under test: sound allowed without a gesture or not, WebGL or none, frames at
// the display's rate or as fast as they can be drawn (unpaced).
// Firefox playing sound into the null sink now and then stops answering after a few shows: each check
// has a Firefox of its own, started when its first page opens.
function open({ autoplay = true, webgl = true, unpaced = false } = {}) {
  if (kind === "firefox") {
    let running = null, stale = false;
    const b = {
      renew() { stale = true; },
      async page() {
        if (running && stale) { await running.close(); running = null; }
        stale = false;
        running = running || await launchfirefox({ autoplay, webgl, unpaced });
        return running.page();
      },
      async close() { renewing.delete(b); if (running) await running.close(); },
    };
    renewing.add(b);
    return b;
  }
  return launch([autoplay ? "--autoplay-policy=no-user-gesture-required" : "--autoplay-policy=document-user-activation-required",
    ...(webgl ? [] : ["--disable-3d-apis"]), ...(unpaced ? ["--disable-frame-rate-limit", "--disable-gpu-vsync"] : [])]);
}
// The keys the tests press: the key, its code and key code, the text it types.
const keys = {
  Escape: ["Escape", "Escape", 27], Enter: ["Enter", "Enter", 13, "\r"], Space: [" ", "Space", 32, " "],
  Tab: ["Tab", "Tab", 9], F5: ["F5", "F5", 116], a: ["a", "KeyA", 65, "a"], ArrowDown: ["ArrowDown", "ArrowDown", 40],
  m: ["m", "KeyM", 77, "m"], k: ["k", "KeyK", 75, "k"], ArrowLeft: ["ArrowLeft", "ArrowLeft", 37], ArrowRight: ["ArrowRight", "ArrowRight", 39],
  Home: ["Home", "Home", 36], End: ["End", "End", 35],
};
const press = (page, name) => page.key(...keys[name]);
// Errors of the page's own, not the browser's line on a file its server did not have.
const ownerrors = (page) => page.errors.filter((e) => !/Failed to load resource/.test(e));
function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// Peak signal-to-noise ratio of two pictures in dB, through ffmpeg's filter.
function psnrof(a, b) {
  const r = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"]);
  const text = r.stderr.toString();
  const m = /average:([0-9.]+|inf)/.exec(text);
  if (r.status !== 0 || !m) throw new Error(`ffmpeg could not compare ${a} and ${b}: ${text.slice(-400)}`);
  return m[1] === "inf" ? Infinity : Number(m[1]);
}

const state = "document.documentElement.dataset";
// Waits for the page's state to be `want`. A browser that allows sound without a gesture may still start
// its audio suspended now and then (Firefox does); the page then asks for the click, which we give.
async function reach(page, want, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const now = await page.eval(`${state}.state`).catch(() => undefined);
    // A short show may be at its end, or over, by the time it is asked.
    if (now === want || (want === "playing" && ["paused", "held", "ended"].includes(now))) return;
    if (now === "waiting" && want !== "waiting") {
      const at = await page.eval(`(() => { const r = document.getElementById("start").getBoundingClientRect();
        return r.width ? [r.x + r.width / 2, r.y + r.height / 2] : null; })()`);
      if (at) await page.click(at[0], at[1]);
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for the state "${want}" (it is "${now}")`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
// Every change of the page's state, with the frames presented by then.
const recordstates = `window.__states = [];
new MutationObserver(() => {
  const s = document.documentElement.dataset.state, last = __states[__states.length - 1];
  if (!last || last.state !== s) __states.push({ state: s, frames: (window.Module && Module.frames) || 0 });
}).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-state"] });`;
// The page's dialog once the run has ended on it: its parts and the run's status.
const dialogof = `({ open: document.getElementById("error").open, caption: ${state}.caption, text: ${state}.error, cause: ${state}.cause || "",
  lines: document.getElementById("errorlines").textContent, help: document.getElementById("errorhelp").textContent,
  retry: !document.getElementById("retry").hidden, status: ${state}.status, state: ${state}.state })`;

async function suite() {
const browser = await open();
try {
  // The moments: the title (up to 57 s), inside the first credit (from 57.1 s, faded out by 58.8 s), the
  // last credit, which stays, and two between. The picture is taken as soon as the page says "still".
  await check("stills match mirewort-render --still at five times, once the page says so", async () => {
    const times = ["1.5", "f300", "45", "57.6", "76"];
    const worst = [];
    for (const t of times) {
      const page = await browser.page();
      await page.preload(recordstates);
      await page.go(`${site}/?still=${t}`);
      await page.until(`${state}.state === "still"`, 30000);
      const web = join(outdir, `still-${t}-${kind}.png`), native = join(outdir, `still-${t}-native.png`);
      writeFileSync(web, await page.screenshot());
      expect(ownerrors(page).length === 0, `console errors at ${t}: ${page.errors.join("; ")}`);
      const states = await page.eval("__states");
      expect(states.find((s) => s.state === "still").frames >= 1, `"still" came before the still was drawn: ${JSON.stringify(states)}`);
      await page.close();
      execFileSync(join(builddir, "mirewort-render"), ["--overwrite", "--still", t, native], {
        cwd: join(builddir, "show"), env: { ...process.env, SDL_VIDEODRIVER: "offscreen" }, stdio: "pipe" });
      const db = psnrof(web, native);
      worst.push(`${t}: ${db.toFixed(1)} dB`);
      expect(db >= 30, `the still at ${t} is ${db.toFixed(2)} dB from mirewort-render's (at least 30 wanted)`);
    }
    console.log(`      ${worst.join(", ")}`);
  });

  // The canvas at the screen's pixels, the 640 x 480 picture scaled and letterboxed in it as
  // mirewort --window draws it: against mirewort-render at that size, bars added where the page has them.
  await check("the picture is drawn at the screen's pixel size, letterboxed as mirewort --window does", async () => {
    const rows = [
      // page size, pixel ratio, the canvas wanted, the exporter's size, its bars (left, top)
      [480, 360, 2, [960, 720], "960x720", [0, 0]],
      [800, 480, 1, [800, 480], "640x480", [80, 0]],
      [400, 500, 1, [400, 500], "400x300", [0, 100]],
    ];
    const seen = [];
    for (const [w, h, scale, canvas, size, [x, y]] of rows) {
      const page = await browser.page(w, h);
      await page.resize(w, h, scale);
      await page.go(`${site}/?still=45`);
      await page.until(`${state}.state === "still"`, 30000);
      const got = await page.eval("[Module.canvas.width, Module.canvas.height]");
      expect(got[0] === canvas[0] && got[1] === canvas[1], `${w}x${h} at ${scale}: the canvas is ${got.join("x")}, not ${canvas.join("x")}`);
      const web = join(outdir, `sized-${w}x${h}-${kind}.png`), native = join(outdir, `sized-${w}x${h}-native.png`);
      writeFileSync(web, await page.screenshot());
      await page.close();
      const bare = join(outdir, `sized-${size}-bare.png`);
      execFileSync(join(builddir, "mirewort-render"), ["--overwrite", "--still", "45", bare, "--size", size], {
        cwd: join(builddir, "show"), env: { ...process.env, SDL_VIDEODRIVER: "offscreen" }, stdio: "pipe" });
      execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-i", bare, "-vf", `pad=${canvas[0]}:${canvas[1]}:${x}:${y}:black`, native]);
      const db = psnrof(web, native);
      seen.push(`${w}x${h}@${scale}: ${db.toFixed(1)} dB`);
      expect(db >= 30, `${w}x${h} at ${scale}: ${db.toFixed(2)} dB from mirewort-render --size ${size} (at least 30 wanted)`);
    }
    console.log(`      ${seen.join(", ")}`);
  });

  await check("a short production plays to its last frame with each credit on its threshold", async () => {
    const page = await browser.page();
    await page.preload(recordstates);
    await page.go(`${site}/?production=/fixtures/short/&trace`);
    // The browser's samples must line up with the marks: its decoder trims what the desktop's does.
    const decoded = await page.until("Module.frames >= 1 && Object.values(Module.sound.streams)[0].buffer.length", 30000);
    expect(decoded === fixture.frames, `the browser decoded ${decoded} sample frames, the desktop ${fixture.frames}`);
    // The end holds the last frame, replay offered, until Escape.
    await reach(page, "held");
    // A transition's first frame still says hidden.
    const endbar = `[document.getElementById("play").dataset.show, getComputedStyle(document.getElementById("controls")).visibility]`;
    await page.until(`${endbar}.join() === "replay,visible"`, 2000).catch(() => {});
    const bar = await page.eval(endbar);
    expect(bar[0] === "replay" && bar[1] === "visible", `at the end the bar is ${JSON.stringify(bar)}, not visible with replay`);
    await press(page, "Escape");
    await page.until(`${state}.state === "ended"`, 10000);
    expect((await page.eval(`${state}.status`)) === "0", "the show did not end with status 0");
    expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
    const states = await page.eval("__states");
    const playing = states.find((s) => s.state === "playing");
    expect(playing && playing.frames >= 1, `"playing" came before the first frame was drawn: ${JSON.stringify(states)}`);
    expect((await page.eval("document.title")) === "short · mirewort", `the title is '${await page.eval("document.title")}'`);
    const trace = await page.eval("Module.trace");
    const last = trace[trace.length - 1];
    expect(Math.trunc((last.time * 15) / 1000) >= fixture.lastframe,
      `the last frame presented was at ${last.time} ms, before frame ${fixture.lastframe}`);
    for (const c of fixture.credits) {
      const i = trace.findIndex((f) => f.blended.includes(c.texture));
      expect(i > 0, `credit ${c.texture} was never drawn`);
      const late = trace[i].time - c.ms, step = trace[i].time - trace[i - 1].time;
      expect(trace[i].position >= c.position, `credit ${c.texture} drawn at position ${trace[i].position}`);
      expect(late >= -1 && late <= fixture.mpegframems + step,
        `credit ${c.texture} started at ${trace[i].time} ms, its threshold is heard from ${c.ms} ms ` +
        `(one MPEG frame ${fixture.mpegframems} ms and one drawn frame ${step} ms allowed)`);
    }
    console.log(`      ${trace.length} frames; credits at ${fixture.credits.map((c) =>
      `${trace.find((f) => f.blended.includes(c.texture)).time - c.ms} ms`).join(", ")} after their thresholds`);
    await page.close();
  });

  await check("a name in another case is found in lower case on the server, as the desktop finds it", async () => {
    const page = await browser.page();
    await page.go(`${site}/?production=/fixtures/mixedcase/`);
    await reach(page, "playing");
    await page.until("Module.frames >= 5", 30000);
    const missing = page.logs.filter((l) => l.includes("not found"));
    expect(missing.length === 0, `the page says: ${missing.join("; ")}`);
    expect(!(await page.eval(`document.getElementById("notice").textContent`)), "the page says an image is missing");
    // The name as the mesh gives it was asked for first.
    const asked = await page.eval(`performance.getEntriesByType("resource").map((e) => e.name).filter((n) => /gfx\\/skin/i.test(n))`);
    expect(asked.some((n) => n.endsWith("/fixtures/mixedcase/gfx/Skin.TGA")) && asked.some((n) => n.endsWith("/gfx/skin.tga")),
      `asked for ${asked.join(", ")}`);
    expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
    await page.close();
  });

  // The images a mesh names are all asked for as soon as its material table is read: each request goes
  // out before the first of them has come back (one after another, each would wait for the one before).
  await check("the images the mesh names are fetched together, as soon as it is read", async () => {
    const page = await browser.page();
    await page.go(`${site}/?production=/fixtures/named/`);
    await page.until("Module.frames >= 1", 30000);
    const got = await page.eval(`performance.getEntriesByType("resource").filter((e) => /gfx\\/(bark|moss|sap)\\.tga$/.test(e.name))
      .map((e) => [e.name.replace(/.*\\//, ""), e.startTime, e.responseEnd])`);
    expect(got.length === 3, `asked for ${JSON.stringify(got)}`);
    const firstend = Math.min(...got.map((g) => g[2]));
    expect(got.every((g) => g[1] < firstend), `one image was asked for only after another had come: ${JSON.stringify(got)}`);
    expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
    await page.close();
  });

  await check("a missing image is said once on the page and the show goes on to its end", async () => {
    const page = await browser.page();
    await page.go(`${site}/?production=/fixtures/nofloor/`);
    await reach(page, "held");
    await press(page, "Escape");
    await page.until(`${state}.state === "ended"`, 10000);
    const notice = await page.eval(`document.getElementById("notice").textContent`);
    expect(/gfx\/floor\.tga/.test(notice) && notice.split("floor").length === 2, `the page says '${notice}'`);
    expect((await page.eval(`${state}.status`)) === "0" && !(await page.eval(`${state}.error`)), "the show did not end well");
    await page.close();
  });

  // Each start-up failure: the box's text as the program shows it, the program's own line, the page's
  // words naming the address and the cause, what to do, a retry where one can help.
  await check("every start-up failure names the file or address and its cause, and ends with status 1", async () => {
    const rows = [
      // production, box text, the program's line (a pattern), the cause (a pattern), retry, the heading
      ["/fixtures/nomusic/", "File not found", null, /fixtures\/nomusic\/data\/track\.mp3: not found on the server \(404\)/, false, "A file of the production is not there"],
      ["/fixtures/lfs/", "Unknown file format", null, /fixtures\/lfs\/data\/track\.mp3: a Git LFS pointer \(\d+ bytes of text\), not the track/, false, "The track is not MP3 audio"],
      ["/fixtures/badmesh/", "MESH error: couldn't load!", /data\/1\.plm: .*byte/, null, false],
      ["/fixtures/noanim/", "ANIM error: couldn't load!", null, /fixtures\/noanim\/data\/1a\.plm: not found on the server \(404\)/, false],
      ["/fixtures/nothing/", "File not found", null, /fixtures\/nothing\/: not a production: none of data\/track\.mp3, data\/1\.plm, data\/1a\.plm is there/, false, "Not a production"],
      ["/spa/", "File not found", null, /spa\/: not a production/, false],
      [`${refusing}/short/`, "File not found", null, new RegExp(`${refusing}/short/data/track\\.mp3: refused by the other site's CORS rules`), false, "Refused by the other site's CORS rules"],
      [`${nobody}/short/`, "File not found", null, new RegExp(`${nobody}/short/data/track\\.mp3: the network failed`), true, "The network failed"],
      [`${other}/huge/`, "File not found", null, /huge\/data\/track\.mp3: 1536\.0 MB, more than the 64\.0 MB the page takes/, false],
      [`${other}/chunked/`, "File not found", null, /chunked\/data\/track\.mp3: larger than the 64\.0 MB the page takes for this file \(stopped after (6[4-9]|7\d)\.\d MB\)/, false],
    ];
    for (const [production, text, line, cause, retry, caption] of rows) {
      const page = await browser.page();
      await page.go(`${site}/?production=${production}`);
      await page.until(`${state}.state === "ended"`, 30000);
      const d = await page.until(`${state}.cause !== undefined && ${dialogof}`, 10000);
      const where = `${production}: ${JSON.stringify(d)}`;
      expect(d.open && d.text === text && d.status === "1", `${where}: not the dialog of '${text}' with status 1`);
      if (line) expect(line.test(d.lines), `${where}: the program's line is not under the box's text`);
      if (cause) expect(cause.test(d.cause), `${where}: the cause is not in the dialog`);
      expect(d.help.length > 0, `${where}: no word on what to do`);
      expect(d.retry === retry, `${where}: retry ${d.retry ? "offered" : "not offered"}`);
      if (caption) expect(d.caption === caption, `${where}: headed '${d.caption}', not '${caption}'`);
      expect(!/give the production's folder|run mirewort in/.test(d.lines), `${where}: the desktop's hint on a page`);
      await page.close();
    }
    // The page stopped reading the huge tracks at its cap (the cause says where), and the connections were
    // dropped long before their end. Firefox reads a body ahead of the page as fast as the loopback gives
    // it, by 45 MiB idle and more on a loaded machine, so the server's count is the cap and that.
    expect(sent.sized < 512 * MiB && sent.chunked < 512 * MiB,
      `the server sent ${sent.sized / MiB} MiB and ${sent.chunked / MiB} MiB of the huge tracks before the page stopped`);
    console.log(`      huge tracks: ${Math.round(sent.sized / MiB)} MiB sent with a length, ${Math.round(sent.chunked / MiB)} MiB chunked`);
  });

  // Told by what happened, not as another site's refusal: a soundtrack cut short, a server that says nothing.
  await check("a download cut short is told as cut short, a silent server as a timeout naming the file", async () => {
    const rows = [
      [`${site}/?production=${other}/cut/`, /\/cut\/data\/track\.mp3: the download was cut short \(\d+ of the \d+ bytes the server announced came\)/],
      [`${site}/quick/?production=${other}/silent/`, /\/silent\/data\/track\.mp3: the server sent nothing for 2 s$/m],
      [`${site}/quick/?production=${other}/trickle/`, /\/trickle\/data\/track\.mp3: the server sent nothing for 2 s after 1 kB$/m],
    ];
    for (const [address, cause] of rows) {
      const page = await browser.page();
      await page.go(address);
      await page.until(`${state}.state === "ended"`, 30000);
      const d = await page.until(`${state}.cause !== undefined && ${dialogof}`, 10000);
      const where = `${address}: ${JSON.stringify(d)}`;
      expect(d.open && d.text === "File not found" && d.status === "1", `${where}: not the dialog of the track, with status 1`);
      expect(cause.test(d.cause) && !/CORS/.test(d.cause), `${where}: the cause is not told`);
      expect(d.retry && d.help.length > 0, `${where}: no retry or word on what to do`);
      await page.close();
    }
  });

  // Materials, lens, sides and light as authored: the page draws the profile through the same code.
  await check("a production with a drawing profile matches mirewort-render --still", async () => {
    const seen = [];
    for (const t of ["0.3", "1.2"]) {
      const page = await browser.page();
      await page.go(`${site}/?production=/fixtures/profiled/&still=${t}`);
      await page.until(`${state}.state === "still"`, 30000);
      const web = join(outdir, `profiled-${t}-${kind}.png`), native = join(outdir, `profiled-${t}-native.png`);
      writeFileSync(web, await page.screenshot());
      expect(ownerrors(page).length === 0, `console errors at ${t}: ${page.errors.join("; ")}`);
      await page.close();
      execFileSync(join(builddir, "mirewort-render"), ["--overwrite", "--still", t, native], {
        cwd: join(fixtures, "profiled"), env: { ...process.env, SDL_VIDEODRIVER: "offscreen" }, stdio: "pipe" });
      const db = psnrof(web, native);
      seen.push(`${t}: ${db.toFixed(1)} dB`);
      expect(db >= 30, `the profiled still at ${t} is ${db.toFixed(2)} dB from mirewort-render's (at least 30 wanted)`);
    }
    console.log(`      ${seen.join(", ")}`);
  });

  await check("a production on another site that allows it plays", async () => {
    const page = await browser.page();
    await page.go(`${site}/?production=${other}/short/`);
    await reach(page, "playing");
    await page.close();
  });

  await check("?production=URL.zip plays the sample from the archive alone, its still matching mirewort-render's", async () => {
    const page = await browser.page();
    const started = Date.now();
    await page.go(`${site}/?production=/fixtures/sample.zip&still=45`);
    await page.until(`${state}.state === "still"`, 30000);
    const ms = Date.now() - started;
    const web = join(outdir, `zip-45-${kind}.png`), native = join(outdir, "still-45-native.png");
    writeFileSync(web, await page.screenshot());
    const fetched = await page.eval(`performance.getEntriesByType("resource").map((e) => e.name).filter((n) => /\\/(data|gfx)\\//i.test(n))`);
    expect(fetched.length === 0, `files fetched beside the archive: ${fetched.join(", ")}`);
    expect((await page.eval("document.title")) === "sample · mirewort", `the title is '${await page.eval("document.title")}'`);
    expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
    await page.close();
    if (!existsSync(native))
      execFileSync(join(builddir, "mirewort-render"), ["--overwrite", "--still", "45", native], {
        cwd: join(builddir, "show"), env: { ...process.env, SDL_VIDEODRIVER: "offscreen" }, stdio: "pipe" });
    const db = psnrof(web, native);
    expect(db >= 30, `the still from the archive is ${db.toFixed(2)} dB from mirewort-render's (at least 30 wanted)`);
    console.log(`      ${db.toFixed(1)} dB; the still ${ms} ms after the page was asked for`);
  });

  // A drop as the browser gives one: a DataTransfer holding a File made in the page from bytes we serve.
  const dropzip = (name, from = name) => `(async () => {
    const bytes = await (await fetch("/fixtures/${from}")).arrayBuffer();
    const data = new DataTransfer();
    data.items.add(new File([bytes], ${JSON.stringify(name)}, { type: "application/zip" }));
    window.__droppedat = performance.now();
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    return true;
  })()`;
  await check("a .zip dropped onto a playing show plays from its start; the show before lets go of its sound and GL context", async () => {
    // The sample, which plays far longer than the check takes.
    const page = await browser.page();
    await page.go(`${site}/`);
    await reach(page, "playing");
    await page.until("Module.ctx && Module.sound && Module.frames > 3", 20000);
    await page.eval("window.__before = { run: new WeakRef(Module), ctx: Module.ctx, sound: Module.sound }, true");
    // The line saying a production can be dropped is not over the picture in play, and is there at the end.
    const hint = `getComputedStyle(document.getElementById("drophint")).display`;
    expect((await page.eval(hint)) === "none", "the drop hint shows over the show in play");
    await page.eval(dropzip("short.zip"));
    await page.until(`Module !== __before.run.deref() && ${state}.state === "loading"`, 10000);
    await reach(page, "held");
    await press(page, "Escape");
    await page.until(`${state}.state === "ended"`, 10000);
    const after = await page.eval(`({ status: ${state}.status, error: ${state}.error, title: document.title, frames: Module.frames,
      lost: __before.ctx.isContextLost(), sound: __before.sound.ctx.state, canvases: document.querySelectorAll("canvas").length,
      drawn: Module.ctx !== __before.ctx })`);
    expect(after.status === "0" && !after.error && after.frames > 10, `the dropped show did not play to its end: ${JSON.stringify(after)}`);
    expect((await page.eval(hint)) !== "none", "no drop hint once the show has ended");
    console.log(`      the dropped show's first frame ${Math.round(await page.eval("Module.firstframe - __droppedat"))} ms after the drop`);
    expect(after.title === "short · mirewort", `the title is '${after.title}'`);
    expect(after.lost && after.sound === "closed" && after.canvases === 1 && after.drawn,
      `the show before kept its context or sound: ${JSON.stringify(after)}`);
    // Nothing keeps the ended run (its heap) alive; Chromium's protocol can collect the garbage to see.
    if (page.send) {
      await page.eval("delete __before.ctx, delete __before.sound");
      await page.send("HeapProfiler.collectGarbage");
      expect(!(await page.eval("!!__before.run.deref()")), "the run before is still alive after a garbage collection");
    }
    expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
    await page.close();
  });

  // A folder dropped as a user drops one: in Chromium through the DevTools protocol's drag, a real folder
  // of this machine; Firefox's drags cannot carry one, so there the drop's own reading (playdropped,
  // which the drop handler calls) is given entries of the File System API's shape, made in the page.
  // Onto a page refused its address, whose code never loaded: the drop brings it.
  await check("a dropped folder plays, its files read through the drop's own reading, on a page refused its address", async () => {
    const page = await browser.page();
    await page.go(`${site}/?production=file:///etc/`);
    await page.until(`${state}.state === "ended" && document.getElementById("error").open`, 30000);
    if (page.send) {
      for (const type of ["dragEnter", "dragOver", "drop"])
        await page.send("Input.dispatchDragEvent", { type, x: 320, y: 240, data: { items: [], files: [join(fixtures, "short")], dragOperationsMask: 1 } });
    } else {
      await page.eval(`(async () => {
        const tree = {};
        for (const path of ${JSON.stringify(Object.keys(short))}) {
          const parts = path.split("/"), name = parts.pop();
          let at = tree;
          for (const part of parts) at = at[part] = at[part] || {};
          at[name] = await (await fetch("/fixtures/short/" + path)).arrayBuffer();
        }
        const entry = (name, node) => node instanceof ArrayBuffer
          ? { isFile: true, isDirectory: false, name, file: (ok) => ok(new File([node], name)) }
          : { isFile: false, isDirectory: true, name, createReader() {
              let given = false;
              return { readEntries(ok) { ok(given ? [] : Object.entries(node).map(([n, v]) => entry(n, v))); given = true; } };
            } };
        playdropped([{ entry: entry("mine", tree), file: null }]);
        return true;
      })()`);
    }
    await page.until(`document.title === "${page.send ? "short" : "mine"} · mirewort"`, 10000);
    await reach(page, "held");
    await press(page, "Escape");
    await page.until(`${state}.state === "ended"`, 10000);
    const end = await page.eval(`[${state}.status, ${state}.error, Module.frames, document.getElementById("error").open]`);
    expect(end[0] === "0" && !end[1] && end[2] > 10 && !end[3], `the dropped folder did not play to its end: ${JSON.stringify(end)}`);
    await page.close();
  });

  await check("a bad .zip, dropped or by address, is refused in one line naming it and the cause", async () => {
    // Dropped: a dialog, and the show that plays goes on.
    const page = await browser.page();
    await page.go(`${site}/?production=/fixtures/short/&still=1`);
    await page.until(`${state}.state === "still"`, 30000);
    const dropped = [
      ["escape.zip", /^escape\.zip: data\/\.\.\/\.\.\/x is a name outside the production$/],
      ["cut.zip", /^cut\.zip: damaged archive: its end is missing/],
      ["notzip.zip", /^notzip\.zip: not a zip archive$/],
      ["noprod.zip", /^noprod\.zip: not a production: none of data\/track\.mp3, data\/1\.plm, data\/1a\.plm is in it$/],
      ["locked.zip", /^locked\.zip: data\/1\.plm is encrypted$/],
      ["big.zip", /^big\.zip: data\/track\.mp3: 80\.0 MB, more than the 64\.0 MB the page takes for this file$/],
      ["deep.zip", /^deep\.zip: a member's name of 65535 bytes, longer than the 1024 a name may be$/],
      ["renamed.zip", /^renamed\.zip: damaged archive: Zip archive inconsistent$/],
      ["overlap.zip", /^overlap\.zip: damaged archive: Zip archive inconsistent$/],
    ];
    await page.eval("window.__before = Module, true");
    for (const [name, text] of dropped) {
      await page.eval(dropzip(name));
      const d = await page.until(`document.getElementById("error").open && ${dialogof}`, 10000);
      expect(text.test(d.text) && d.help.length > 0, `${name}: ${JSON.stringify(d)}`);
      expect(d.state === "still" && (await page.eval("Module === __before")), `${name}: the show that played was ended`);
      await page.eval(`document.getElementById("ok").click()`);
      await page.until(`!document.getElementById("error").open && ${state}.error === undefined`, 5000);
    }
    await page.close();
    // By address: the page ends with status 1, the cause named as for a folder's file.
    const rows = [
      ["/fixtures/none.zip", /^File not found$/, /fixtures\/none\.zip: not found on the server \(404\)/],
      ["/fixtures/notzip.zip", /^http:\/\/127\.0\.0\.1:\d+\/fixtures\/notzip\.zip: not a zip archive$/, null],
      ["/fixtures/crc.zip", /^MESH error: couldn't load!$/, /fixtures\/crc\.zip\/data\/1\.plm: damaged member: checksum failure \(CRC error\)/],
      ["/fixtures/longer.zip", /^MESH error: couldn't load!$/, /fixtures\/longer\.zip\/data\/1\.plm: the member holds more than its stated \d+ bytes/],
      ["/fixtures/deep.zip", /^http:\/\/127\.0\.0\.1:\d+\/fixtures\/deep\.zip: a member's name of 65535 bytes, longer than the 1024 a name may be$/, null],
    ];
    for (const [production, text, cause] of rows) {
      const page = await browser.page();
      await page.go(`${site}/?production=${production}`);
      await page.until(`${state}.state === "ended"`, 30000);
      const d = await page.until(`${state}.cause !== undefined && ${dialogof}`, 10000);
      const where = `${production}: ${JSON.stringify(d)}`;
      expect(d.open && text.test(d.text) && d.status === "1", `${where}: not the dialog wanted, with status 1`);
      if (cause) expect(cause.test(d.cause), `${where}: the cause is not in the dialog`);
      expect(!/No such file/.test(d.lines), `${where}: a damaged member told as a missing file`);
      expect(d.help.length > 0, `${where}: no word on what to do`);
      await page.close();
    }
    // A damaged image: the show goes on without it, the notice saying why.
    const page2 = await browser.page();
    await page2.go(`${site}/?production=/fixtures/crcimage.zip`);
    await reach(page2, "playing");
    const notice = await page2.until(`document.getElementById("notice").textContent || false`, 20000);
    expect(/crcimage\.zip\/gfx\/floor\.tga: damaged member: checksum failure \(CRC error\); the show goes on without it/.test(notice),
      `the notice says '${notice}'`);
    await page2.close();
  });

  // The player's keys, as the desktop's: paused at 0 s, then 5 s on twice, the page holds the picture
  // mirewort-render --still 10 draws. The bar and the corner buttons are let go first: the bare picture.
  await check("Space, Home, Right, Right hold the still of 10 s; the link gives t=10; at the end replay plays from 0", async () => {
    const page = await browser.page();
    await page.go(`${site}/`);
    await reach(page, "playing");
    await page.until(`${state}.time > 500`, 20000);
    for (const name of ["Space", "Home", "ArrowRight", "ArrowRight"]) await press(page, name);
    await page.until(`${state}.state === "paused" && ${state}.time === "10000"`, 10000);
    await page.eval(`document.body.classList.remove("active")`);
    await page.until(`[...document.querySelectorAll("#controls, button.corner")].every((e) => getComputedStyle(e).visibility === "hidden")`, 5000);
    const web = join(outdir, `keys-10-${kind}.png`), native = join(outdir, "keys-10-native.png");
    writeFileSync(web, await page.screenshot());
    execFileSync(join(builddir, "mirewort-render"), ["--overwrite", "--still", "10", native], {
      cwd: join(builddir, "show"), env: { ...process.env, SDL_VIDEODRIVER: "offscreen" }, stdio: "pipe" });
    const db = psnrof(web, native);
    expect(db >= 30, `paused at 10 s the page is ${db.toFixed(2)} dB from mirewort-render --still 10 (at least 30 wanted)`);
    // Paused, the picture holds: two looks a second apart are the same moment.
    await new Promise((r) => setTimeout(r, 1000));
    expect((await page.eval(`${state}.time`)) === "10000", "the paused show moved");
    // The link to this moment: the page's address with t= of the time shown.
    await page.eval(`document.getElementById("link").click()`);
    const link = await page.until(`${state}.link`, 5000);
    expect(link === `${site}/?t=10`, `the link is ${link}`);
    expect((await page.eval(`document.getElementById("notice").textContent`)).includes(link), "the page does not show the link");
    // End: the last drawable frame, played to the end, held there with replay; replay plays from 0.
    await press(page, "k");
    await press(page, "End");
    await page.until(`${state}.state === "held"`, 10000);
    const heldbar = `[${state}.frame, document.getElementById("play").dataset.show, getComputedStyle(document.getElementById("controls")).visibility]`;
    await page.until(`${heldbar}[2] === "visible"`, 2000).catch(() => {});
    const held = await page.eval(heldbar);
    expect(held[1] === "replay" && held[2] === "visible", `held at the end: ${JSON.stringify(held)}`);
    await page.eval(`document.getElementById("play").click()`);
    await page.until(`${state}.state === "playing" && Number(${state}.time) < 3000`, 10000);
    expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
    console.log(`      ${db.toFixed(1)} dB from mirewort-render --still 10; held at the end on frame ${held[0]}`);
    await page.close();
  });

  // ?t= as --still takes a time; one that is not a time, past the end or before 0 is a line on the page
  // and the show from 0.
  await check("?t= starts at its time, a bad one says so and starts at 0", async () => {
    const rows = [
      // query, the first frame's time from, to (ms), the page's line
      ["t=f150", 10000, 10200, null],
      ["t=57.5", 57500, 57700, null],
      ["t=abc", 0, 200, /^\?t=abc: not a time .*; the show starts at 0:00\.0$/],
      ["t=500", 0, 200, /^\?t=500: past the show's end \(1:19\.0\); the show starts at 0:00\.0$/],
      ["t=f1185", 0, 200, /^\?t=f1185: past the show's end/],
      ["t=-2", 0, 200, /^\?t=-2: before the show's start/],
      ["t=f-5", 0, 200, /^\?t=f-5: before the show's start/],
      [`t=${"9".repeat(5000)}`, 0, 200, /^\?t=9{40}\.\.\. \(5000 characters\): /],
    ];
    const seen = [];
    for (const [q, from, to, line] of rows) {
      // Firefox now and then stops answering after a few shows with sound: a fresh one for each.
      if (browser.renew) browser.renew();
      const page = await browser.page();
      await page.go(`${site}/?${q}&trace`);
      await reach(page, "playing");
      const first = await page.until("Module.trace.length && Module.trace[0].time + 1", 10000) - 1;
      const notice = await page.eval(`document.getElementById("notice").textContent`);
      seen.push(`${q.length > 20 ? `${q.slice(0, 20)}...` : q}: ${first} ms`);
      expect(first >= from && first <= to, `?${q}: the first frame is at ${first} ms, not from ${from} to ${to}`);
      expect(line ? line.test(notice) : notice === "", `?${q}: the page says '${notice}'`);
      expect(ownerrors(page).length === 0, `?${q}: console errors: ${page.errors.join("; ")}`);
      await page.close();
    }
    console.log(`      ${seen.join(", ")}`);
  });

  await check("the seek bar goes where it is clicked and its arrows move it by its step, a paused show staying paused", async () => {
    const page = await browser.page();
    await page.go(`${site}/`);
    await reach(page, "playing");
    await page.until(`${state}.time > 500`, 20000);
    await press(page, "k");
    await page.until(`${state}.state === "paused"`, 10000);
    // Paused, the play button shows the one icon that plays.
    const icons = await page.eval(`[...document.querySelectorAll("#play svg")].filter((s) => getComputedStyle(s).display !== "none").map((s) => s.getAttribute("class"))`);
    expect(JSON.stringify(icons) === '["play"]', `the play button shows ${JSON.stringify(icons)} while paused`);
    // The bar came with the key; a click on it once it shows.
    await page.until(`getComputedStyle(document.getElementById("seek")).visibility === "visible"`, 2000);
    const box = await page.eval(`(() => { const r = document.getElementById("seek").getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()`);
    await page.click(box[0] + box[2] / 2, box[1] + box[3] / 2);
    const half = Number(await page.until(`Math.abs(${state}.time - 39500) < 39500 * 0.1 && ${state}.time`, 5000));
    await press(page, "ArrowRight");
    const step = Number(await page.until(`${state}.time !== "${half}" && ${state}.time`, 5000)) - half;
    expect(step === 100, `ArrowRight on the seek bar moved the show ${step} ms (its step, 100 ms, wanted)`);
    expect((await page.eval(`${state}.state`)) === "paused", "a seek played the paused show");
    console.log(`      clicked at its middle: ${half} ms`);
    await page.close();
  });

  // Hidden as a tab in the background is: the state the page reads, and its event.
  const visibility = (v) => `(() => {
    Object.defineProperty(document, "visibilityState", { value: "${v}", configurable: true });
    Object.defineProperty(document, "hidden", { value: ${v === "hidden"}, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    return Number(${state}.time); })()`;
  await check("a hidden tab holds the show for 5 s and goes on from where it was hidden; a paused one stays paused", async () => {
    const page = await browser.page();
    await page.go(`${site}/`);
    await reach(page, "playing");
    await page.until(`${state}.time > 2000`, 20000);
    const hidden = await page.eval(visibility("hidden"));
    await new Promise((r) => setTimeout(r, 5000));
    const after = Number(await page.eval(`${state}.time`));
    await page.eval(visibility("visible"));
    const resumed = Number(await page.until(`${state}.time > ${after + 500} && ${state}.time`, 10000));
    const missed = after - hidden;
    expect(missed >= 0 && missed <= 150, `hidden at ${hidden} ms, the show was at ${after} ms 5 s later (at most 150 ms on wanted)`);
    expect((await page.eval(`${state}.state`)) === "playing", "the show did not play on");
    // Paused by the viewer, it stays paused through a hidden tab.
    await press(page, "k");
    await page.until(`${state}.state === "paused"`, 10000);
    const paused = await page.eval(`${state}.time`);
    await page.eval(visibility("hidden"));
    await page.eval(visibility("visible"));
    await new Promise((r) => setTimeout(r, 500));
    expect((await page.eval(`${state}.state + " " + ${state}.time`)) === `paused ${paused}`, "the paused show moved after the tab came back");
    console.log(`      hidden at ${hidden} ms, ${missed} ms on after 5 s hidden; playing on at ${resumed} ms`);
    await page.close();
  });

  // Hostile and malformed arguments: a dialog that says what was wrong, nothing fetched from them, the
  // page's code not even loaded for a bad address.
  // A static host that compresses nothing (as python3 -m http.server): the page fetches each file's .gz
  // itself and unpacks it. The same still as from our server, the sample's whole load in at most 3.5 MB,
  // each file asked for once under its own name (none refused), and no console error.
  await check("from a plain static host: the same still, at most 3.5 MB on the wire, no failed request", async () => {
    const count = { bytes: 0 };
    const plain = await serve({ "/": pagedir }, { plain: true, count });
    try {
      // The whole load first, while nothing of this host is in the browser's cache.
      const load = await browser.page();
      count.refused = [];
      await load.go(`http://127.0.0.1:${plain.port}/`);
      await reach(load, "playing");
      await load.until("Module.frames >= 5", 30000);
      const asked = await load.eval(`performance.getEntriesByType("resource").map((e) => e.name.replace(/^.*\\/\\/[^/]*\\//, ""))`);
      await load.close();
      expect(count.refused.length === 0, `refused: ${count.refused.join(", ")}`);
      expect(count.bytes <= 3.5e6, `${count.bytes} bytes sent for the load`);
      expect(new Set(asked).size === asked.length, `asked more than once: ${asked.join(", ")}`);
      expect(load.errors.length === 0, `console errors: ${load.errors.join("; ")}`);
      const page = await browser.page();
      await page.go(`http://127.0.0.1:${plain.port}/?still=45`);
      await page.until(`${state}.state === "still"`, 30000);
      const web = join(outdir, `plain-45-${kind}.png`), native = join(outdir, `plain-45-native-${kind}.png`);
      writeFileSync(web, await page.screenshot());
      await page.close();
      execFileSync(join(builddir, "mirewort-render"), ["--overwrite", "--still", "45", native], {
        cwd: join(builddir, "show"), env: { ...process.env, SDL_VIDEODRIVER: "offscreen" }, stdio: "pipe" });
      const db = psnrof(web, native);
      expect(db >= 30, `the still from a plain host is ${db.toFixed(2)} dB from mirewort-render's`);
      console.log(`      ${db.toFixed(1)} dB; ${(count.bytes / 1e6).toFixed(2)} MB in ${asked.length} requests`);
    } finally {
      plain.close();
    }
  });

  // scripts/web sends an image as a lossless WebP of its pixels where that is smaller: the program gets
  // the file to the last byte from either server, an image of 24 bits a pixel and one of 32 (whose
  // pixels that are not opaque keep their colour), and where the browser alters what it reads back (as
  // some do against fingerprinting) the file itself, asked for once more, no error.
  await check("an image sent as WebP comes to the program as the file, byte for byte, from either server", async () => {
    const plain = await serve({ "/": pagedir }, { plain: true });
    const webps = readdirSync(join(pagedir, "gfx")).filter((f) => f.endsWith(".tga.webp")).map((f) => `gfx/${f.slice(0, -5)}`);
    for (const want of ["gfx/floor.tga", "gfx/wing.tga"])
      expect(webps.includes(want), `scripts/web made WebP of ${webps.join(", ") || "no image"}, not of ${want}`);
    const altered = `WebGLRenderingContext.prototype.readPixels = ((real) => function (...a) {
      real.apply(this, a); a[6][0] ^= 1; })(WebGLRenderingContext.prototype.readPixels);`;
    try {
      for (const [host, from] of [[site, "our server"], [`http://127.0.0.1:${plain.port}`, "a plain host"]]) {
        for (const alter of [false, true]) {
          const what = `${from}${alter ? ", the canvas altered" : ""}`;
          const page = await browser.page();
          if (alter) await page.preload(altered);
          await page.go(`${host}/?still=0&webp=${alter}`);
          await page.until(`${state}.state === "still"`, 30000);
          const got = await page.eval(`(async () => {
            const same = [];
            for (const name of ${JSON.stringify(webps)}) {
              const bytes = (await getfile(name)).bytes;
              const want = new Uint8Array(await (await fetch(name + "?whole", {cache: "no-store"})).arrayBuffer());
              same.push(!!bytes && bytes.length === want.length && bytes.every((b, i) => b === want[i]));
            }
            return {same, asked: performance.getEntriesByType("resource").map((e) => e.name.replace(/^.*\\/\\/[^/]*\\/|\\?.*$/g, ""))};
          })()`);
          webps.forEach((name, i) => expect(got.same[i], `${what}: ${name} is not the file`));
          for (const name of webps) {
            const asked = got.asked.filter((a) => a.startsWith(name));
            const want = alter ? [`${name}.webp`, from === "a plain host" ? `${name}.gz` : name] : [`${name}.webp`];
            expect(want.every((w) => asked.includes(w)) && asked.length === want.length + 1, `${what}: asked for ${asked.join(", ")}`);
          }
          expect(ownerrors(page).length === 0, `${what}: console errors: ${page.errors.join("; ")}`);
          await page.close();
        }
      }
    } finally {
      plain.close();
    }
  });

  // The poster is in the markup: shown while the code is held back by the server.
  await check("the poster is painted before the code comes", async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const hold = (name) => async (req, res) => {
      await held;
      res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(readFileSync(join(pagedir, name)));
    };
    const slow = await serve({ "/": pagedir }, { plain: true, routes: { "/mirewort.js.gz": hold("mirewort.js.gz"), "/mirewort.wasm.gz": hold("mirewort.wasm.gz") } });
    try {
      const page = await browser.page();
      await page.go(`http://127.0.0.1:${slow.port}/`);
      await page.until(`(() => { const p = document.getElementById("poster"); return p && p.complete && p.naturalWidth > 0; })()`, 10000);
      await new Promise((r) => setTimeout(r, 300));
      const shot = join(outdir, `poster-${kind}.png`);
      writeFileSync(shot, await page.screenshot());
      expect(!(await page.eval("typeof createMirewort !== 'undefined' || Module.frames > 0")), "the code came while it was held");
      const db = psnrof(shot, join(pagedir, "poster.jpg"));
      expect(db >= 20, `the page while the code is held is ${db.toFixed(2)} dB from the poster`);
      release();
      await page.until("Module.frames >= 1", 30000);
      await page.close();
    } finally {
      release();
      slow.close();
    }
  });

  await check("the page enters the back-forward cache and plays on when come back to", async () => {
    const page = await browser.page();
    await page.preload(`addEventListener("pageshow", (e) => { if (e.persisted) window.__restored = true; });`);
    await page.go(`${site}/`);
    await reach(page, "playing");
    await page.until("Module.where && Module.where.time > 500", 20000);
    await page.go(`${site}/elsewhere.html`);
    await new Promise((r) => setTimeout(r, 1000));
    await page.eval("(history.back(), 1)").catch(() => {});
    const back = await page.until("window.__restored === true && Module.where", 10000);
    await page.until(`${state}.state === "playing" && Module.where.time > ${back.time + 300}`, 10000);
    await page.close();
  });

  await check("a bad ?production= or ?still= is a dialog saying what was wrong, status 64", async () => {
    const rows = [
      ["production=javascript:alert(document.domain)", /^\?production=javascript:alert\(document\.domain\): a javascript: address, not http or https; give the address of a production folder/],
      ["production=data:text/html,<b>x</b>", /^\?production=data:text\/html,<b>x<\/b>: a data: address, not http or https/],
      ["production=http://exa%20mple.com/show/", /^\?production=http:\/\/exa mple\.com\/show\/: not a web address/],
      ["production=http://[::1/", /^\?production=http:\/\/\[::1\/: not a web address/],
      ["production=http://user:secret@127.0.0.1/show/", /the address holds a user name or password/],
      ["production=", /^\?production=: no address given/],
      ["production=file:///etc/", /a file: address, not http or https/],
      ["still=abc", /^\?still=abc: not a time$/],
      ["still=", /^\?still=: not a time$/],
      ["still=f", /^\?still=f: not a time$/],
    ];
    for (const [q, text] of rows) {
      const page = await browser.page();
      await page.go(`${site}/?${q}`);
      await page.until(`${state}.state === "ended"`, 20000);
      const d = await page.eval(dialogof);
      expect(d.open && text.test(d.text) && d.status === "64", `?${q}: ${JSON.stringify(d)}`);
      if (q.startsWith("still")) expect(/--still takes a time \(12\.5, 1:05 or f187\), not /.test(d.lines), `?${q}: the program's line is missing: ${d.lines}`);
      const uncaught = ownerrors(page);
      expect(uncaught.length === 0, `?${q}: console errors: ${uncaught.join("; ")}`);
      if (q.startsWith("production")) expect(!(await page.eval("!!window.Module._main")), `?${q}: the page's code ran`);
      await page.close();
    }
  });
} finally {
  await browser.close();
}

// Drawing as fast as it can, the show loaded again and again in one tab, each time once it has played:
// each load plays and the page goes on answering. Its clock read at every frame (hundreds a second),
// with the output's latency not yet known as a stream starts, stuck Firefox's main thread on
// PulseAudio's lock within a few loads. Not taken again in a fresh browser: a page that stops answering
// is the fault looked for.
const fast = await open({ unpaced: true });
try {
  await check("the show loaded again in the same tab after it played, drawing unpaced, plays each time", async () => {
    const page = await fast.page();
    for (let i = 0; i < 6; i++) {
      try {
        await page.go(`${site}/?again=${i}`);
        await reach(page, "playing");
        const from = await page.eval("Module.frames");
        await new Promise((r) => setTimeout(r, 1500));
        const frames = await page.eval("Module.frames");
        expect(frames > from + 30, `${frames - from} frames in 1.5 s`);
      } catch (e) {
        throw new Error(`load ${i + 1} of the same tab: ${e.message}`);
      }
    }
    expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
    await page.close();
  }, { again: false });
} finally {
  await fast.close();
}

// Without WebGL (the browser's switched off, as on a machine that has none): a dialog, not a black page.
const nogl = await open({ webgl: false });
try {
  await check("no WebGL gives a dialog saying what to do", async () => {
    const page = await nogl.page();
    await page.go(`${site}/`);
    // The help comes once the page has looked at what it fetched, after the box opens.
    await page.until(`${state}.state === "ended" && document.getElementById("errorhelp").textContent !== ""`, 30000);
    const d = await page.eval(dialogof);
    expect(d.open && d.text === "ERROR: creating OpenGL context" && /WebGL/.test(d.help), JSON.stringify(d));
    expect(page.errors.filter((e) => /GLctx|undefined/.test(e)).length === 0, `console errors: ${page.errors.join("; ")}`);
    await page.close();
  });
} finally {
  await nogl.close();
}

// Without the autoplay flag, as a visitor meets it: the button that allows sound, then Escape.
const visitor = await open({ autoplay: false });
try {
  // Each way of starting and of ending early: a click, Enter or Space on the focused button; the key
  // and the page's close button.
  const ways = [
    ["a click", "Escape", (page) => page.click(320, 240), (page) => press(page, "Escape")],
    ["Enter", "the close button", (page) => press(page, "Enter"), (page) => page.eval(`document.getElementById("close").click()`)],
    ["Space", "Escape", (page) => press(page, "Space"), (page) => press(page, "Escape")],
  ];
  // Firefox on Xvfb, with no window manager, never has the input focus: :focus does not match there.
  let focused = true;
  for (const [how, end, start, stop] of ways) {
    await check(`${how} starts the show, then ${end} ends it`, async () => {
      const page = await visitor.page();
      await page.preload(recordstates);
      await page.go(`${site}/`);
      await page.until(`${state}.state === "waiting" && Module.frames >= 1`, 20000);
      focused = await page.eval("document.hasFocus()");
      await new Promise((r) => setTimeout(r, 300));
      const frames = await page.eval("Module.frames");
      expect(frames === 1, `${frames} frames drawn before the start (the first one wanted)`);
      expect(await page.eval(`document.activeElement === document.getElementById("start") && document.activeElement.tagName === "BUTTON"`),
        "the start is not a focused button");
      await start(page);
      await page.until(`${state}.state === "playing" && Module.frames > 5`, 40000);
      const states = await page.eval("__states");
      expect(states.find((s) => s.state === "playing").frames >= 2, `"playing" came before a frame of play: ${JSON.stringify(states)}`);
      await stop(page);
      await page.until(`${state}.state === "ended"`, 10000);
      expect((await page.eval(`${state}.status`)) === "0", `${end} did not end the show with status 0`);
      expect(!(await page.eval("Module.sound")), "the sound was not closed");
      // The end screen: the show again from its start, and the link to the moment it was ended at.
      const screen = await page.until(`getComputedStyle(document.getElementById("ended")).display === "flex" &&
        [document.getElementById("endlink").href, document.getElementById("again").getBoundingClientRect().toJSON()]`, 5000);
      expect(/[?&]t=\d/.test(screen[0]), `the end screen's link is ${screen[0]}`);
      await page.click(screen[1].x + screen[1].width / 2, screen[1].y + screen[1].height / 2);
      await reach(page, "playing");
      const again = await page.until("Module.frames > 5 && Module.where && Module.where.time > 0 && Module.where", 30000);
      expect(again.time < 10000 && (await page.eval(`${state}.state`)) === "playing", `Play again: ${JSON.stringify(again)}`);
      expect(ownerrors(page).length === 0, `console errors: ${page.errors.join("; ")}`);
      await page.close();
    });
  }

  // A phone's screen, as narrow as 320 px: the start button on one line inside it, its icon whole;
  // "tap" where the pointer is a finger (Chromium's touch emulation; Firefox here has a mouse).
  await check("the start button is one line with its icon whole on a phone, and says tap on a touch screen", async () => {
    const seen = [];
    for (const [w, h, touch] of [[320, 568, false], [390, 844, true]]) {
      const page = await visitor.page(w, h);
      await page.resize(w, h);
      if (touch && kind === "chromium") await page.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 1 });
      await page.go(`${site}/`);
      await page.until(`${state}.state === "waiting"`, 20000);
      const b = await page.eval(`(() => {
        const b = document.getElementById("start"), r = b.getBoundingClientRect(), icon = b.querySelector("svg").getBoundingClientRect();
        const text = document.createRange();
        text.selectNodeContents(b.lastChild);
        return { lines: text.getClientRects().length, text: b.textContent, left: r.left, right: r.right, icon: [icon.width, icon.height],
                 coarse: matchMedia("(pointer: coarse)").matches };
      })()`);
      seen.push(`${w} px: ${JSON.stringify(b)}`);
      expect(b.lines === 1 && b.left >= 0 && b.right <= w && b.icon[0] === 28 && b.icon[1] === 28, `at ${w} x ${h}: ${JSON.stringify(b)}`);
      expect(b.text === (b.coarse ? "tap to start" : "click to start"), `at ${w} x ${h} the button says '${b.text}'`);
      if (touch && kind === "chromium") expect(b.coarse, "the touch emulation gave no coarse pointer");
      await page.close();
    }
  });

  await check("a refused full screen says so", async () => {
    const page = await visitor.page();
    await page.go(`${site}/?still=1`);
    await page.until(`${state}.state === "still"`, 30000);
    await page.eval(`(document.documentElement.requestFullscreen = () => Promise.reject(new TypeError("refused")), 1)`);
    await page.key("f", "KeyF", 70, "f");
    const said = await page.until(`getComputedStyle(document.getElementById("notice")).display === "block" && document.getElementById("notice").textContent`, 3000);
    expect(/refused full screen from the key; the full-screen button/.test(said), `the page said: ${said}`);
    await page.close();
  });

  await check("only the keys the page uses are taken; buttons show on touch, at 44 px or more, focus visible", async () => {
    const page = await visitor.page();
    await page.preload(`window.__kept = [];
      window.addEventListener("keydown", (e) => __kept.push([e.key, e.defaultPrevented]));`);
    await page.go(`${site}/`);
    await page.until(`${state}.state === "waiting" && Module.frames >= 1`, 20000);
    await page.click(320, 240);
    await page.until(`${state}.state === "playing"`, 20000);
    for (const name of ["Tab", "F5", "a", "ArrowDown"]) await press(page, name);
    const kept = await page.eval("__kept");
    expect(kept.length === 4 && kept.every(([, prevented]) => !prevented), `keys taken from the browser: ${JSON.stringify(kept)}`);
    // M turns the music's gain off and on, the clock going on.
    const before = await page.eval("Module.frames");
    await press(page, "m");
    const off = await page.eval(`[Module.sound.gain.gain.value, document.getElementById("mute").getAttribute("aria-pressed")]`);
    await press(page, "m");
    const on = await page.eval(`[Module.sound.gain.gain.value, document.getElementById("mute").getAttribute("aria-pressed")]`);
    expect(off[0] === 0 && off[1] === "true" && on[0] === 1 && on[1] === "false", `mute: ${JSON.stringify([off, on])}`);
    await page.until(`Module.frames > ${before + 5}`, 10000);
    // Tab went to a button, which shows with its focus ring.
    const focus = await page.eval(`(() => { const e = document.activeElement, s = getComputedStyle(e);
      return { tag: e.tagName, outline: s.outlineStyle, width: s.outlineWidth, shown: s.visibility }; })()`);
    expect(focus.tag === "BUTTON" && (!focused || (focus.outline !== "none" && focus.width !== "0px")) && focus.shown === "visible",
      `focus: ${JSON.stringify(focus)}`);
    // On the volume slider the arrows are the slider's: the volume a step down, the show where it was.
    await page.eval(`document.getElementById("volume").focus()`);
    const at = Number(await page.eval(`${state}.time`));
    await press(page, "ArrowLeft");
    const volume = await page.eval(`[__kept[__kept.length - 1], document.getElementById("volume").value, Module.sound.gain.gain.value, Number(${state}.time)]`);
    expect(volume[0][0] === "ArrowLeft" && !volume[0][1] && volume[1] === "95" && Math.abs(volume[2] - 0.95) < 1e-3 && volume[3] >= at,
      `ArrowLeft on the volume slider: ${JSON.stringify(volume)}`);
    await page.eval("document.activeElement.blur()");
    await new Promise((r) => setTimeout(r, 4000));
    const hidden = await page.eval(`getComputedStyle(document.getElementById("close")).visibility`);
    expect(hidden === "hidden", `the buttons are ${hidden} after 3 s without input`);
    await page.touch(200, 200);
    // Asked at once, the first frame after the touch may not have restyled yet on a loaded machine.
    const buttons = `[...document.querySelectorAll("button.corner, #controls button, #controls input")].map((b) => {
      const r = b.getBoundingClientRect(); return [r.width, r.height, getComputedStyle(b).visibility]; })`;
    await page.until(`${buttons}.every(([, , v]) => v === "visible")`, 2000).catch(() => {});
    const sizes = await page.eval(buttons);
    expect(sizes.length === 7 && sizes.every(([w, h, v]) => w >= 44 && h >= 44 && v === "visible"), `buttons after a touch: ${JSON.stringify(sizes)}`);
    await page.close();
  });

  await check("sound that cannot start gives a dialog with a retry", async () => {
    const page = await visitor.page();
    // A browser with no output device: its audio context never runs.
    await page.preload(`AudioContext.prototype.resume = function () { return new Promise(() => {}); };`);
    await page.go(`${site}/`);
    await page.until(`${state}.state === "waiting" && Module.frames >= 1`, 20000);
    await page.click(320, 240);
    const d = await page.until(`document.getElementById("error").open && ${dialogof}`, 10000);
    expect(d.text === "The sound could not start." && d.retry && /speaker|headphones/.test(d.help), JSON.stringify(d));
    await page.close();
  });
} finally {
  await visitor.close();
}
}

try {
  for (kind of (process.env.MIREWORT_WEB_BROWSERS || "chromium,firefox").split(",")) await suite();
} finally {
  for (const res of stalled) res.destroy();
  server.close();
  cors.close();
  closed.close();
  rmSync(scratch, { recursive: true, force: true });
}

if (failures) {
  console.log(`web: ${failures} failed; pictures in ${outdir}`);
  process.exit(1);
}
console.log("web: all passed");
