// The page's state on <html>, its parameters and caps, and the error box: each failure in words, what
// to do and a retry, the notice of images the show goes on without. The first of the page's scripts.
"use strict";

// The production's files as every program names them (the build puts them in from the one place
// they are stated), in the order the page's lines list them.
const MUSICFILE = "@musicfileshown@", MESHFILE = "@meshfileshown@", ANIMFILE = "@animfileshown@";
const PRODUCTIONFILES = [MUSICFILE, MESHFILE, ANIMFILE];

// The page's state for scripts and tests, on <html>: data-state is "loading", "waiting" (for a click),
// "playing" (once the first frame of play is on the screen), "paused" (by the viewer), "held" (at the
// end, its last frame on the screen, replay offered), "still" (once the still is), "ended" (the run is
// over: Escape, the close button, a failure); data-time and data-frame where the show is (ms, frame)
// while it plays, pauses or holds; data-link the last link to a moment made; data-status the exit
// status once ended; data-error the error box's text and data-cause the page's
// own words on why, once shown. Module.frames counts the frames presented and Module.firstframe is
// when the first was (ms since the page's start).
const page = document.documentElement.dataset;
page.state = "loading";
const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
const still = query.get("still");
// A page is a player: the controls are on, unless it holds a still.
const args = still === null ? ["--controls"] : ["--still", still];
// Caps on what the page takes of each file, checked against Content-Length before and against the
// bytes while they come: a mesh or animation as the desktop takes it; a soundtrack and an image far below
// the desktop's bounds, since the browser holds a soundtrack decoded whole and the tab has one heap.
const MiB = 1048576;
const capof = (name) => name.toLowerCase() === MUSICFILE ? 64 * MiB : /^gfx\//i.test(name) ? 64 * MiB : 256 * MiB;
// A file whose server sends nothing for this long (ms) is given up.
const STALL = 30000;
const sizetext = (n) => n >= MiB ? `${(n / MiB).toFixed(1)} MB` : `${Math.ceil(n / 1024)} kB`;

// The cause of a failed file in words.
function causetext(name, got) {
  switch (got.cause) {
    case "notfound": return `${got.url}: not found on the server (${got.status})`;
    case "http": return `${got.url}: the server answered ${got.status}`;
    case "html": return `${got.url}: the server sent a web page, not a production file`;
    case "cors": return `${got.url}: refused by the other site's CORS rules (it sends no Access-Control-Allow-Origin for this page)`;
    case "network": return `${got.url}: the network failed before the file came`;
    case "toolarge": return got.streamed
      ? `${got.url}: larger than the ${sizetext(got.cap)} the page takes for this file (stopped after ${sizetext(got.size)})`
      : `${got.url}: ${sizetext(got.size)}, more than the ${sizetext(got.cap)} the page takes for this file`;
    case "outside": return `${got.url}: outside the production's folder, not fetched`;
    case "unlisted": return `${got.url}: not in the production's listing (files.lst), not fetched`;
    case "absent": return `${got.url}: not in ${memory && memory.folder ? "the folder" : "the archive"}`;
    case "damaged": return `${got.url}: ${got.why}`;
    case "cut": return `${got.url}: the download was cut short (${got.size} of the ${got.length} bytes the server announced came)`;
    case "timeout": return `${got.url}: the server sent nothing for ${STALL / 1000} s${got.size ? ` after ${sizetext(got.size)}` : ""}`;
    case "unreadable": return `${got.url}: could not be read (${got.why})`;
    default: return `${name}: not a name that can be fetched`;
  }
}
const helps = {
  notfound: "Check the address: it must be the folder that holds the production's data/ and gfx/.",
  unlisted: "The production's files.lst does not name it: make the listing again with the files (scripts/web writes one), or remove it.",
  html: "Check the address: it must be the folder that holds the production's data/ and gfx/.",
  cors: "The server of the production must allow this page to read its files (Access-Control-Allow-Origin), or the page must be served from the production's own site.",
  network: "Check the connection, then retry.",
  cut: "The connection or the server ended the file before its end; retry.",
  timeout: "The server did not answer in time; check the connection, then retry, or try again later.",
  http: "The server could not give the file; retry, or try again later.",
  toolarge: "The file is larger than the page can hold; the desktop program (mirewort) plays larger productions.",
  damaged: "Make the archive again (zip -r show.zip show/); mirewort-info --check show.zip says what is wrong with it.",
  unreadable: "The file is no longer there as it was dropped; drop the production again.",
};
const retries = new Set(["network", "http", "cut", "timeout"]);

// The box's text as the program shows it, the program's own lines under it, then the page's words.
// Its heading says the kind of failure where the page knows it (data-caption), "Error" where not.
const dialog = {caption: "", text: "", cause: [], help: "", retry: null, explained: true};
const captions = {
  cors: "Refused by the other site's CORS rules", notfound: "A file of the production is not there",
  unlisted: "A file of the production is not there", html: "Not a production's file", network: "The network failed",
  http: "The server could not give a file", toolarge: "A file is too large for the page", damaged: "A damaged archive",
  unreadable: "A dropped file could not be read", format: "The track is not MP3 audio",
  cut: "A download was cut short", timeout: "The server stopped answering",
};
const lines = [];
function filldialog() {
  $("errorcaption").textContent = dialog.caption || "Error";
  page.caption = dialog.caption || "Error";
  $("errortext").textContent = dialog.text;
  $("errorlines").textContent = lines.filter((l) => !/^WARNING: using emscripten/.test(l)).join("\n");
  $("errorcause").textContent = dialog.cause.join("\n");
  $("errorhelp").textContent = dialog.help;
  $("retry").hidden = !dialog.retry;
  page.error = dialog.text;
  // data-cause comes once the page has found out why (another site's rules take a second request).
  if (dialog.explained) page.cause = dialog.cause.join("\n");
}
function opendialog() {
  filldialog();
  hideloading();
  const box = $("error");
  if (!box.open) box.showModal();
}
$("retry").onclick = () => dialog.retry && dialog.retry();

// What the page knows of a failed start-up: the production's files that did not come.
async function explain(text) {
  const names = PRODUCTIONFILES;
  const failed = [], run = Module;
  for (const [name, p] of files) {
    if (!asked.has(name) && !names.includes(name)) continue;
    const got = await p;
    if (got.cause && !/^gfx\//i.test(name) && !failed.some((f) => f.got.url === got.url)) failed.push({name, got});
  }
  if (run !== Module) return;  // another production has started since
  const absent = (f) => ["notfound", "html", "absent", "unlisted"].includes(f.got.cause);
  const missing = names.filter((n) => failed.some((f) => f.name === n && absent(f)));
  if (missing.length === names.length)
    dialog.cause = [`${memory ? memory.shown : production.base.href}: not a production: none of ${names.join(", ")} is there`];
  else
    dialog.cause = failed.map((f) => causetext(f.name, f.got));
  failed.sort((a, b) => names.indexOf(a.name) - names.indexOf(b.name));
  const first = failed.find((f) => names.includes(f.name)) || failed[0];
  if (first) dialog.caption = captions[first.got.cause] || "";
  if (missing.length === names.length) dialog.caption = "Not a production";
  // The soundtrack came, and the sound layer could not read it: named, and what it holds instead.
  const music = [...files.keys()].find((n) => n.toLowerCase() === MUSICFILE);
  const sound = ["Unknown file format", "Error loading file", "Not enough memory ", "The version number of this file format is not supported"];
  const got = !first && music && sound.includes(text) ? await files.get(music) : null;
  if (run !== Module) return;
  if (got && got.bytes) {
    dialog.caption = captions.format;
    dialog.cause = [`${got.url || music}: ${musicwords(got.bytes, text)}`];
    dialog.help = /^version https:\/\/git-lfs/.test(headtext(got.bytes))
      ? "Publish the track itself, not its pointer: git lfs pull in the clone, then copy the production to the server again."
      : `The track must be MP3 audio (MPEG-1 or 2, Layer III); convert it (ffmpeg -i track.wav -b:a 192k ${MUSICFILE.replace(/.*\//, "")}) and publish that.`;
  } else if (text === "ERROR: creating OpenGL context") {
    dialog.help = "This browser gives the page no WebGL. Turn on hardware acceleration (or WebGL) in its settings, or open the page in another browser.";
  } else if (text === "Error initializing output device.") {
    dialog.help = "This browser gives the page no Web Audio. Open the page in another browser, or play the show with the desktop program.";
  } else if (first) {
    dialog.help = helps[first.got.cause] || "";
    if (retries.has(first.got.cause)) dialog.retry = () => location.reload();
  } else {
    dialog.help = "A file of the production is damaged or of another kind; mirewort-info --check on the production's folder says what is wrong with it.";
  }
  // The program's line that a production file is missing says how to name a folder on the desktop;
  // the page has said where it looked instead.
  for (const f of failed)
    for (let i = lines.length - 1; i >= 0; i--)
      if (lines[i].includes(f.name) && /No such file/.test(lines[i])) lines.splice(i, 1);
  // A mesh or animation that is there but did not come (damaged, cut short) is not missing, whatever the
  // loader, which found no file, said.
  if (failed.some((f) => !absent(f) && /^data\/1a?\.plm$/i.test(f.name)))
    for (let i = lines.length - 1; i >= 0; i--)
      if (/^Unable to open file: No such file or directory$/.test(lines[i])) lines.splice(i, 1);
}

// The start of a file as text, for saying what it is.
const headtext = (bytes) => new TextDecoder("latin1").decode(bytes.subarray(0, 64));
function musicwords(bytes, text) {
  const head = headtext(bytes);
  if (/^version https:\/\/git-lfs/.test(head))
    return `a Git LFS pointer (${bytes.length} bytes of text), not the track: the server has the pointer Git keeps in place of the file`;
  if (/^\s*<(!doctype|html)/i.test(head)) return "a web page, not MP3 audio";
  if (text === "Not enough memory ") return `${sizetext(bytes.length)} of audio, more than the browser could decode`;
  const hex = [...bytes.subarray(0, 4)].map((b) => b.toString(16).padStart(2, "0")).join(" ");
  return `not MP3 audio (${sizetext(bytes.length)}, beginning ${hex || "with nothing: it is empty"})`;
}

// Images the show goes on without: said once, in one line; one that is there but did not come (a
// damaged member, a download cut short) by its cause.
const missingimages = [], failedimages = [];
async function missing(name) {
  if (!/^gfx\//i.test(name)) return;
  const got = files.has(name) ? await files.get(name) : {};
  if (got.cause && !["absent", "notfound", "html", "unlisted"].includes(got.cause)) failedimages.push(causetext(name, got));
  else missingimages.push(name);
  const n = $("notice");
  n.textContent = [
    missingimages.length ? `Not ${memory ? `in ${memory.shown}` : "on the server"}, the show goes on without ${missingimages.length === 1 ? "it" : "them"}: ${missingimages.join(", ")}` : "",
    ...failedimages.map((line) => `${line}; the show goes on without it`),
  ].filter(Boolean).join("\n");
  n.style.display = "block";
}

// The poster goes for good once the picture is there.
function hideloading() {
  for (const id of ["loading", "titlecard"]) $(id).hidden = true;
  if ($("poster")) $("poster").remove();
}

// The refusal of a production that cannot be played: its one line, what to do. Given by an address,
// the page ends (status 1, as the desktop's); dropped, the show that plays goes on.
function refuse(line, ending) {
  dialog.caption = "";
  dialog.text = line;
  dialog.cause = [];
  dialog.help = `A production is a folder holding ${PRODUCTIONFILES.join(", ")} and gfx/, or a .zip of one ` +
    "(zip -r show.zip show/); mirewort-info --check says what is wrong with one.";
  dialog.retry = null;
  dialog.explained = true;
  dialog.refused = !ending;
  opendialog();
  if (ending) Module.ended(1);
}
$("error").addEventListener("close", () => {
  if (!dialog.refused) return;
  dialog.refused = false;
  delete page.error;
  delete page.cause;
});
