// The browser tests of the web page, in headless Chromium (SwiftShader WebGL) against a server on
// 127.0.0.1 of our own:
//   node tests/web/run.mjs PAGE_DIR BUILD_DIR
// PAGE_DIR is scripts/web's build/web (the page with the sample production); BUILD_DIR the desktop
// build, for mirewort-render and the fixture writer. Failed comparisons leave their pictures in
// BUILD_DIR/web-test/.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launch } from "./browser.mjs";
import { serve } from "./serve.mjs";

const [pagedir, builddir] = process.argv.slice(2).map((p) => p && resolve(p));
if (!pagedir || !builddir) {
  console.error("usage: node tests/web/run.mjs PAGE_DIR BUILD_DIR");
  process.exit(64);
}
const outdir = join(builddir, "web-test");
rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), "mirewort-web-"));
const fixture = JSON.parse(execFileSync(join(builddir, "tests", "webfixture"), [join(scratch, "fixtures")]).toString());
const server = await serve({ "/": pagedir, "/fixtures/": join(scratch, "fixtures") });
const site = `http://127.0.0.1:${server.port}`;

let failures = 0;
async function check(name, body) {
  const started = Date.now();
  try {
    await body();
    console.log(`ok    ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    failures++;
    console.log(`FAIL  ${name}: ${e.message}`);
  }
}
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
const browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
try {
  // The moments: the title (up to 57 s), inside the first credit (from 57.1 s, faded out by 58.8 s), the
  // last credit, which stays, and two between.
  await check("stills match mirewort-render --still at five times", async () => {
    const times = ["1.5", "f300", "45", "57.6", "76"];
    const worst = [];
    for (const t of times) {
      const page = await browser.page();
      await page.go(`${site}/?still=${t}`);
      await page.until("Module.frames >= 1", 30000);
      await page.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
      const web = join(outdir, `still-${t}-web.png`), native = join(outdir, `still-${t}-native.png`);
      writeFileSync(web, await page.screenshot());
      expect(page.errors.length === 0, `console errors at ${t}: ${page.errors.join("; ")}`);
      await page.send("Page.close").catch(() => {});
      execFileSync(join(builddir, "mirewort-render"), ["--still", t, native], {
        cwd: join(builddir, "show"), env: { ...process.env, SDL_VIDEODRIVER: "offscreen" }, stdio: "pipe" });
      const db = psnrof(web, native);
      worst.push(`${t}: ${db.toFixed(1)} dB`);
      expect(db >= 30, `the still at ${t} is ${db.toFixed(2)} dB from mirewort-render's (at least 30 wanted)`);
    }
    console.log(`      ${worst.join(", ")}`);
  });

  await check("a short production plays to its last frame with each credit on its threshold", async () => {
    const page = await browser.page();
    await page.go(`${site}/?production=/fixtures/short/&trace`);
    // The browser's samples must line up with the marks: its decoder trims what the desktop's does.
    const decoded = await page.until("Module.frames >= 1 && Object.values(Module.sound.streams)[0].buffer.length", 30000);
    expect(decoded === fixture.frames, `the browser decoded ${decoded} sample frames, the desktop ${fixture.frames}`);
    await page.until(`${state}.state === "ended"`, 30000);
    expect((await page.eval(`${state}.status`)) === "0", "the show did not end with status 0");
    expect(page.errors.length === 0, `console errors: ${page.errors.join("; ")}`);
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
  });

  await check("a name in another case is found in lower case on the server, as the desktop finds it", async () => {
    const page = await browser.page();
    await page.go(`${site}/?production=/fixtures/mixedcase/`);
    await page.until("Module.frames >= 5", 30000);
    const missing = page.logs.filter((l) => l.includes("not found"));
    expect(missing.length === 0, `the page says: ${missing.join("; ")}`);
    // The one failed load is the name as the mesh gives it.
    expect(page.errors.length === 1 && page.errors[0].includes("/fixtures/mixedcase/gfx/Skin.TGA"),
      `console errors: ${page.errors.join("; ")}`);
    await page.send("Page.close").catch(() => {});
  });

  await check("start-up failures show their text in the error dialog and end with status 1", async () => {
    const rows = [
      ["notrack", "File not found"],
      ["badmesh", "MESH error: couldn't load!"],
      ["noanim", "ANIM error: couldn't load!"],
    ];
    for (const [name, text] of rows) {
      const page = await browser.page();
      await page.go(`${site}/?production=/fixtures/${name}/`);
      await page.until(`${state}.state === "ended"`, 20000);
      expect((await page.eval(`${state}.error`)) === text, `${name}: the dialog says '${await page.eval(`${state}.error`)}'`);
      expect(await page.eval(`document.getElementById("error").open`), `${name}: the dialog is not open`);
      expect((await page.eval(`${state}.status`)) === "1", `${name}: the status is not 1`);
      await page.send("Page.close").catch(() => {});
    }
  });
} finally {
  await browser.close();
}

// Without the autoplay flag, as a visitor meets it: the click that allows sound, then Escape.
const visitor = await launch(["--autoplay-policy=document-user-activation-required"]);
try {
  // Each way the show ends early: the key and the page's close button.
  const ends = [
    ["Escape", (page) => page.key("Escape", "Escape", 27)],
    ["the close button", (page) => page.eval(`document.getElementById("close").click()`)],
  ];
  for (const [how, end] of ends) {
    await check(`click to start, then ${how} ends the show`, async () => {
      const page = await visitor.page();
      await page.go(`${site}/`);
      await page.until(`${state}.state === "waiting" && Module.frames >= 1`, 20000);
      await new Promise((r) => setTimeout(r, 300));
      const frames = await page.eval("Module.frames");
      expect(frames === 1, `${frames} frames drawn before the click (the first one wanted)`);
      for (const type of ["mousePressed", "mouseReleased"])
        await page.send("Input.dispatchMouseEvent", { type, x: 320, y: 240, button: "left", clickCount: 1 });
      await page.until(`${state}.state === "playing" && Module.frames > 5`, 20000);
      await end(page);
      await page.until(`${state}.state === "ended"`, 10000);
      expect((await page.eval(`${state}.status`)) === "0", `${how} did not end the show with status 0`);
      expect(!(await page.eval("Module.sound")), "the sound was not closed");
      expect(page.errors.length === 0, `console errors: ${page.errors.join("; ")}`);
      await page.send("Page.close").catch(() => {});
    });
  }
} finally {
  await visitor.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}

if (failures) {
  console.log(`web: ${failures} failed; pictures in ${outdir}`);
  process.exit(1);
}
console.log("web: all passed");
