// Start-up: each run's Module and its hooks, the sound's start, the runs (the code fetched and compiled
// once, a run started, ended, replaced) and the page's start. The last of the page's scripts.
"use strict";

// Each run of the program has a Module of its own (a production dropped onto the page starts a new
// run); window.Module is the current run's.
const newmodule = () => playerhooks({
  canvas: $("canvas"),
  arguments: args,
  doNotCaptureKeyboard: true,  // the page takes only the keys it uses
  trace: query.has("trace") ? [] : undefined,
  askfile: askfile,
  prefetch: getfile,
  missing: missing,
  print: (text) => console.log(text),
  printErr(text) {
    console.warn(text);
    lines.push(text);
    if ($("error").open) filldialog();
  },
  // The size the canvas is drawn at: the page's, in the screen's pixels.
  pagesize() {
    const dpr = window.devicePixelRatio || 1;
    return [Math.max(1, Math.round(innerWidth * dpr)), Math.max(1, Math.round(innerHeight * dpr))];
  },
  showerror(text) {
    dialog.text = text;
    dialog.explained = false;
    opendialog();
    const run = Module;
    explain(text).finally(() => {
      if (run !== Module) return;
      dialog.explained = true;
      if (page.error === text) filldialog();
    });
  },
  askforsound(resume) {
    page.state = "waiting";
    const start = $("start");
    start.style.display = "flex";
    start.focus();
    start.onclick = () => {
      if (start.style.display === "none") return;
      start.style.display = "none";
      startsound(resume);
    };
  },
  // Called after each presented frame; the state changes once the browser has shown it.
  presented() {
    Module.frames = (Module.frames || 0) + 1;
    if (Module.frames === 1) {
      Module.firstframe = performance.now();
      hideloading();
    }
    const was = page.state;
    if (was !== "loading" && was !== "waiting") return;
    const want = still !== null ? "still" : Module.sound && Module.sound.ctx.state === "running" ? "playing" : null;
    if (want) requestAnimationFrame(() => { if (page.state === was) page.state = want; });
  },
  ended(status) {
    page.status = String(status);
    page.state = "ended";
    hideloading();
    $("start").style.display = "none";
    if (page.error === undefined) $("ended").style.display = "flex";
  },
  // main returned before the show began: a bad argument, whose line the program printed.
  postRun() {
    if (Module.started) return;
    const line = (lines.find((l) => l.startsWith("mirewort: ")) || "mirewort: a bad argument").replace(/; see mirewort --help$/, "");
    dialog.text = still !== null && /--still/.test(line) ? `?still=${still}: not a time` : "The page was given a bad argument";
    dialog.help = "A time is seconds (12.5) or an animation frame (f187), as mirewort-render --still takes it.";
    lines.length = 0;
    lines.push(line);
    opendialog();
    Module.ended(64);
  },
});
var Module = newmodule();
Module.canvas.ondblclick = fullscreen;

// Sound starts on the click; a browser with no output device never gets it running.
function startsound(resume) {
  let settled = false;
  const run = Module;
  const timer = setTimeout(() => {
    if (run !== Module || settled || (Module.sound && Module.sound.ctx.state === "running")) return;
    dialog.text = "The sound could not start.";
    dialog.cause = ["The browser did not start its sound output within 5 seconds of the click."];
    dialog.help = "Check that a speaker or headphones are connected and not taken by another program, then retry.";
    dialog.retry = () => {
      $("error").close();
      startsound(resume);
    };
    opendialog();
  }, 5000);
  Promise.resolve().then(resume).then(() => {
    settled = Module.sound && Module.sound.ctx.state === "running";
    if (settled) {
      clearTimeout(timer);
      if ($("error").open && dialog.text === "The sound could not start.") $("error").close();
    }
  }, () => {});
}

// A page that goes away lets go of the sound device at once, not when its memory is collected.
window.addEventListener("pagehide", () => {
  if (Module._closeshow) Module._closeshow();
  if (Module.sound) Module.sound.ctx.close().catch(() => {});
});

// ---- Runs: each production plays in an instance of the program of its own (createMirewort, a
// fresh heap and state), the code compiled once for all. A run is ended from outside (endrun) before
// the next starts: its loop stops, its sound closes and its GL context is let go; the next draws on a
// new canvas, since a context once lost stays on its canvas.
let wasmcode = null, codeloaded = false;
function compiledcode() {
  wasmcode = wasmcode || fetch("mirewort.wasm", {credentials: "same-origin"}).then((r) => {
    if (!r.ok) throw new Error(`${r.url}: the server answered ${r.status}`);
    // A server that sends the code with another type cannot have it compiled as it comes.
    return WebAssembly.compileStreaming(r.clone()).catch(() => r.arrayBuffer().then((b) => WebAssembly.compile(b)));
  });
  return wasmcode;
}
function codefailed(why) {
  wasmcode = null;
  dialog.text = "The page's code did not load.";
  dialog.cause = [why];
  dialog.help = "Check the connection, then retry.";
  dialog.retry = () => location.reload();
  opendialog();
}
// The code, once: at the start, or with the first production dropped onto a page that had none.
let codeasked = false;
function loadcode() {
  if (codeasked) return;
  codeasked = true;
  const code = document.createElement("script");
  code.src = "mirewort.js";
  code.onerror = () => {
    dialog.text = "The page's code did not load.";
    dialog.cause = [`${new URL("mirewort.js", document.baseURI).href}: the network failed or the server has no such file`];
    dialog.help = "Check the connection, then retry.";
    dialog.retry = () => location.reload();
    opendialog();
  };
  code.onload = () => {
    codeloaded = true;
    startrun(Module);
  };
  compiledcode().catch(() => {});
  document.body.appendChild(code);
}
function startrun(run) {
  if (!codeloaded || run.retired || run.asm) return;
  run.instantiateWasm = (imports, receive) => {
    compiledcode().then((m) => WebAssembly.instantiate(m, imports).then((instance) => {
      if (!run.retired) receive(instance, m);
    })).catch((e) => { if (!run.retired) codefailed(String(e.message || e)); });
    return {};
  };
  createMirewort(run);
}
function stoprun() {
  const run = Module;
  run.retired = true;
  if (run.asm) try { run._endrun(); } catch (e) {}
  for (const [target, type, listener, options] of run.listeners || []) target.removeEventListener(type, listener, options);
  run.listeners = [];
}
// Plays a production from memory from its start, in place of whatever the page shows.
function playfrom(production) {
  const was = Module;
  stoprun();
  memory = production;
  dropped = true;
  files.clear();
  asked.clear();
  lines.length = 0;
  missingimages.length = failedimages.length = 0;
  Object.assign(dialog, {text: "", cause: [], help: "", retry: null, explained: true, refused: false});
  if ($("error").open) $("error").close();
  for (const key of ["error", "cause", "status"]) delete page[key];
  page.state = "loading";
  $("notice").style.display = "none";
  $("ended").style.display = "none";
  $("start").style.display = "none";
  $("start").onclick = null;
  if ($("poster")) $("poster").remove();
  $("titlecard").textContent = production.title;
  $("titlecard").hidden = false;
  $("barfill").style.width = "100%";
  $("loadtext").textContent = `Loading ${production.shown}`;
  $("loading").hidden = false;
  document.title = `${production.title} · mirewort`;
  const canvas = $("canvas").cloneNode(false);
  $("canvas").replaceWith(canvas);
  Module = newmodule();
  Module.muted = was.muted;
  canvas.ondblclick = fullscreen;
  loadcode();
  startrun(Module);
}

// What a run's runtime puts on the window and the document (emscripten's SDL and browser parts put a
// few there) is the current run's, and is taken off when it ends: it would keep the ended run's whole
// instance, heap and all, alive. The page's own listeners are all in place before this.
for (const target of [window, document]) {
  const add = target.addEventListener.bind(target);
  target.addEventListener = (type, listener, options) => {
    (Module.listeners = Module.listeners || []).push([target, type, listener, options]);
    return add(type, listener, options);
  };
}

if (production.error) {
  dialog.text = production.error;
  dialog.help = "The address must be an http or https address of the folder that holds the production's data/ and gfx/.";
  opendialog();
  Module.ended(64);
} else {
  if (production.own) {
    $("poster").src = "poster.jpg";
    $("poster").hidden = false;
  } else {
    // Another production: its name on a title card and in the title, not the sample's poster.
    const parts = production.base.pathname.split("/").filter(Boolean);
    let name = production.base.host;
    try { if (parts.length) name = decodeURIComponent(parts[parts.length - 1]); } catch (e) {}
    if (production.zip) name = production.zip.replace(/\.zip$/i, "");
    document.title = `${name} · mirewort`;
    $("poster").remove();
    $("titlecard").textContent = name;
    $("titlecard").hidden = false;
  }
  if (production.zip) memory = fetchedzip(production);
  // Everything whose name is known before the mesh is read, fetched at once, beside the code.
  for (const name of ["data/1.plm", "data/1a.plm", "data/track.mp3", "gfx/sunset.tga", "gfx/daisy.tga",
                      "gfx/eyes.tga", "gfx/floor.tga", "gfx/wing.tga", "gfx/plova.tga", "gfx/n.tga", "gfx/c.tga",
                      "gfx/w.tga", "gfx/f.tga", "gfx/evrgreen.tga", "gfx/skin.tga"])
    getfile(name);
  showprogress();
  loadcode();
}
