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
    dialog.caption = "";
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
    start.lastChild.textContent = `${matchMedia("(pointer: coarse)").matches ? "tap" : "click"} to start`;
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
    if (page.error !== undefined || still !== null) return;
    // The end screen: the show again from its start, and the moment it was ended at.
    $("endlink").href = momentlink();
    $("ended").style.display = "flex";
    $("again").focus();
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

// A page that goes away lets go of the sound device at once, not when its memory is collected; one
// the browser keeps for back and forward holds the show as a hidden tab does, and goes on when shown.
window.addEventListener("pagehide", (e) => {
  if (e.persisted) return;
  if (Module._closeshow) Module._closeshow();
  if (Module.sound) Module.sound.ctx.close().catch(() => {});
});

// ---- Runs: each production plays in an instance of the program of its own (createMirewort, a
// fresh heap and state), the code compiled once for all. A run is ended from outside (endrun) before
// the next starts: its loop stops, its sound closes and its GL context is let go; the next draws on a
// new canvas, since a context once lost stays on its canvas.
let wasmcode = null, codeloaded = false;
// The code's .gz (index.html names and preloads it), unpacked here, so that a server that compresses
// nothing sends it small; the file as it is where there is no .gz.
async function packedcode(id) {
  const packed = $(id).href;
  let r = await fetch(packed);
  if (!r.ok) r = await fetch(packed.replace(/\.gz(\?|$)/, "$1"));
  if (!r.ok) throw new Error(`${r.url}: the server answered ${r.status}`);
  return /\.gz(\?|$)/.test(r.url) ? new Response(await unpacked(r.body, () => {})) : r;
}
function compiledcode() {
  wasmcode = wasmcode || packedcode("wasmcode").then((r) => {
    const typed = new Response(r.body, {headers: {"Content-Type": "application/wasm"}});
    return WebAssembly.compileStreaming(typed);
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
  const failed = (why) => {
    dialog.text = "The page's code did not load.";
    dialog.cause = [why];
    dialog.help = "Check the connection, then retry.";
    dialog.retry = () => location.reload();
    opendialog();
  };
  code.onerror = () => failed(`${new URL("mirewort.js", document.baseURI).href}: the browser could not run it`);
  code.onload = () => {
    URL.revokeObjectURL(code.src);
    codeloaded = true;
    startrun(Module);
  };
  compiledcode().catch(() => {});
  packedcode("jscode").then((r) => r.blob()).then((b) => {
    code.src = URL.createObjectURL(new Blob([b], {type: "text/javascript"}));
    document.body.appendChild(code);
  }, (e) => failed(/answered/.test(e.message) ? e.message
    : `${new URL("mirewort.js", document.baseURI).href}: the network failed before the file came`));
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
// The show again from its start, in a fresh run, its files as they came the first time.
function playagain() {
  stoprun();
  freshrun();
}
$("again").onclick = playagain;
// Plays a production from memory from its start, in place of whatever the page shows.
function playfrom(production) {
  stoprun();
  memory = production;
  dropped = true;
  files.clear();
  asked.clear();
  if ($("poster")) $("poster").remove();
  $("titlecard").textContent = production.title;
  $("titlecard").hidden = false;
  $("barfill").style.width = "100%";
  $("loadtext").textContent = `Loading ${production.shown}`;
  $("loading").hidden = false;
  document.title = `${production.title} · mirewort`;
  freshrun();
  loadcode();
}
// A run of its own for the page's production, in place of the one that ended.
function freshrun() {
  const was = Module;
  lines.length = 0;
  missingimages.length = failedimages.length = 0;
  Object.assign(dialog, {caption: "", text: "", cause: [], help: "", retry: null, explained: true, refused: false});
  delete page.caption;
  if ($("error").open) $("error").close();
  for (const key of ["error", "cause", "status"]) delete page[key];
  page.state = "loading";
  $("notice").style.display = "none";
  $("ended").style.display = "none";
  $("start").style.display = "none";
  $("start").onclick = null;
  const canvas = $("canvas").cloneNode(false);
  $("canvas").replaceWith(canvas);
  Module = newmodule();
  Module.muted = was.muted;
  canvas.ondblclick = fullscreen;
  startrun(Module);
}

// What a run's runtime puts on the window and the document (emscripten's SDL and browser parts put a
// few there) is the current run's, and is taken off when it ends: it would keep the ended run's whole
// instance, heap and all, alive. The page's own listeners are all in place before this.
// The runtime's SDL listens for unload, which would keep the page out of the back-forward cache; the
// page's own pagehide ends the show instead.
for (const target of [window, document]) {
  const add = target.addEventListener.bind(target);
  target.addEventListener = (type, listener, options) => {
    if (type === "unload" || type === "beforeunload") return undefined;
    (Module.listeners = Module.listeners || []).push([target, type, listener, options]);
    return add(type, listener, options);
  };
}

// Once the poster is on the screen (the browser's largest contentful paint names it), or 300 ms after
// it came where the browser does not say; at once where there is none to show. Not before: a request
// sent before that paint is one Lighthouse's simulated slow link delays the paint with.
function posterpainted() {
  const p = $("poster");
  if (!p || !production.own || document.visibilityState === "hidden") return Promise.resolve();
  const painted = new Promise((r) => {
    if (!(PerformanceObserver.supportedEntryTypes || []).includes("largest-contentful-paint")) return;
    const seen = new PerformanceObserver((list) => {
      if (!list.getEntries().some((e) => e.element === p)) return;
      seen.disconnect();
      r();
    });
    seen.observe({type: "largest-contentful-paint", buffered: true});
  });
  const loaded = p.complete ? Promise.resolve() : new Promise((r) => {
    p.addEventListener("load", r, {once: true});
    p.addEventListener("error", r, {once: true});
  });
  return Promise.race([painted, loaded.then(() => new Promise((r) => setTimeout(r, 300)))]);
}

if (production.error) {
  dialog.text = production.error;
  dialog.help = "The address must be an http or https address of the folder that holds the production's data/ and gfx/.";
  opendialog();
  Module.ended(64);
} else {
  // The sample's poster is in the markup, asked for and shown before any script runs.
  if (!production.own) {
    // Another production: its name on a title card and in the title, not the sample's poster.
    const parts = production.base.pathname.split("/").filter(Boolean);
    let name = production.base.host;
    try { if (parts.length) name = decodeURIComponent(parts[parts.length - 1]); } catch (e) {}
    if (production.zip) name = production.zip.replace(/\.zip$/i, "");
    document.title = `${name} · mirewort`;
    if ($("poster")) $("poster").remove();
    $("titlecard").textContent = name;
    $("titlecard").hidden = false;
  }
  if (production.zip) memory = fetchedzip(production);
  // Everything whose name is known before the mesh is read, beside the code: the whole listing where
  // there is one; once the poster is on the screen, so that it comes first. The soundtrack first, then
  // the mesh: the program reads them first, and decodes the music while the rest comes; then the images
  // sent as WebP, the largest first, which the page takes longest to unpack, so that the last to come
  // are quick.
  Promise.all([listed(), posterpainted()]).then(([list]) => {
    const entries = list ? [...list.byname.values()] : [];
    const webps = entries.filter((e) => e.webp).sort((a, b) => b.size - a.size).map((e) => e.name);
    fetchahead([MUSICFILE, MESHFILE, ...webps, ...(list ? list.byname.keys() : [ANIMFILE])]);
    showprogress();
  });
  showprogress();
  loadcode();
}
