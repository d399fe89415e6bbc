// The page's keys and buttons: full screen, sound off, the control bar (play, seek, volume, a link to
// the moment), the player's keys, the hidden tab; and what each run's Module has of them.
"use strict";

// The keys the page uses; every other key keeps its browser meaning.
document.addEventListener("keydown", (e) => {
  if ($("error").open || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === "Escape") {
    e.preventDefault();
    if (Module._pagekey) Module._pagekey(27);
  } else if ((e.key === "Enter" || e.key === " ") && $("start").style.display === "flex" &&
             !(e.target instanceof HTMLButtonElement && e.target !== $("start"))) {
    // Enter and Space start the show wherever the focus is, as the button they would press does.
    e.preventDefault();
    $("start").click();
  } else if ((e.key === "f" || e.key === "F") && !e.repeat) {
    e.preventDefault();
    fullscreen(e);
  } else if ((e.key === "m" || e.key === "M") && !e.repeat) {
    e.preventDefault();
    mute();
  }
});
$("close").onclick = () => Module._closeshow && Module._closeshow();
// The whole page goes full screen, so the picture keeps its bars there too. A browser may refuse it
// (Firefox, from a key): said, with what it takes instead.
function fullscreen(e) {
  if (document.fullscreenElement) return document.exitFullscreen().catch(() => {});
  const refused = () => saybriefly(e && e.type === "keydown"
    ? "The browser refused full screen from the key; the full-screen button or a double-click on the picture asks again"
    : "The browser refused full screen for this page");
  const root = document.documentElement;
  if (!root.requestFullscreen) return refused();
  return root.requestFullscreen().catch(refused);
}
$("full").onclick = fullscreen;
// Sound off and on again: the music's gain only, the show's clock goes on. The volume stays as set.
function mute() {
  Module.muted = !Module.muted;
  setgain();
  const b = $("mute");
  b.setAttribute("aria-pressed", String(Module.muted));
  b.title = Module.muted ? "Sound on (M)" : "Sound off (M)";
  b.setAttribute("aria-label", Module.muted ? "Sound on" : "Sound off");
}
$("mute").onclick = mute;
let idle = 0;
const wake = () => {
  document.body.classList.add("active");
  clearTimeout(idle);
  idle = setTimeout(() => document.body.classList.remove("active"), 3000);
};
for (const type of ["pointermove", "pointerdown", "keydown", "touchstart"])
  document.addEventListener(type, wake, {passive: true, capture: true});

// The control bar. The player says where it is after each of its passes (Module.place, kept as
// Module.where); the bar and the keys hand it its own keys (Module.keycodes, from the program) and seeks
// in ms.
const clocktext = (ms) => {
  const t = Math.floor(Math.max(0, ms) / 100);
  return `${Math.floor(t / 600)}:${String(Math.floor(t / 10) % 60).padStart(2, "0")}.${t % 10}`;
};
let dragging = false;  // the seek bar's thumb is held: the player's time does not move it
const playerstates = ["playing", "paused", "held"];
const sendkey = (name) => Module._pagekey && Module.keycodes && Module._pagekey(Module.keycodes[name]);
const seekto = (ms) => Module._pageseek && Module._pageseek(Math.max(0, Math.round(ms)));
function showplace() {
  const p = Module.where;
  if (!p || !playerstates.includes(page.state)) return;
  const want = p.held ? "held" : p.paused ? "paused" : "playing";
  if (page.state !== want) page.state = want;
  page.time = String(p.time);
  page.frame = String(p.frame);
  const bar = $("seek");
  bar.max = String(p.total);
  if (!dragging) bar.value = String(p.time);
  bar.setAttribute("aria-valuetext", `${clocktext(p.time)} of ${clocktext(p.total)}`);
  $("clock").textContent = `${clocktext(p.time)} / ${clocktext(p.total)}`;
  const b = $("play"), show = p.held ? "replay" : p.paused ? "play" : "pause";
  if (b.dataset.show !== show) {
    const label = {replay: ["Play again", "R"], play: ["Play", "Space or K"], pause: ["Pause", "Space or K"]}[show];
    b.dataset.show = show;
    b.title = `${label[0]} (${label[1]})`;
    b.setAttribute("aria-label", label[0]);
  }
}
// The first frame of play makes the state "playing": the player's own state follows at once.
new MutationObserver(showplace).observe(document.documentElement, {attributes: true, attributeFilter: ["data-state"]});
// ?t= that the program could not start at: one line, and the show starts at 0.
function badstart(why) {
  // Echoed cut, as the programs cut what they echo: the address may hold anything.
  const asked = query.get("t");
  const shown = `?t=${asked.length > 40 ? `${asked.slice(0, 40)}... (${asked.length} characters)` : asked}`;
  const line = why === 1 ? `${shown}: not a time (seconds such as 12.5, or a frame such as f187); the show starts at 0:00.0`
    : why === 2 ? `${shown}: past the show's end (${clocktext(Module.where ? Module.where.total : 0)}); the show starts at 0:00.0`
    : `${shown}: before the show's start; the show starts at 0:00.0`;
  const n = $("notice");
  n.textContent = n.textContent ? `${n.textContent}\n${line}` : line;
  n.style.display = "block";
}

// Play and pause; at the end the same button plays the show again.
const playorreplay = () => sendkey(Module.where && Module.where.held ? "r" : " ");
$("play").onclick = playorreplay;
const seekbar = $("seek");
seekbar.addEventListener("input", () => seekto(Number(seekbar.value)));
seekbar.addEventListener("pointerdown", () => { dragging = true; });
for (const type of ["pointerup", "pointercancel"]) document.addEventListener(type, () => { dragging = false; });
// The volume is the music's gain under the mute; moving it turns the sound on again.
function setgain() {
  if (Module.sound && Module.sound.gain) Module.sound.gain.gain.value = Module.muted ? 0 : Module.volume;
}
$("volume").addEventListener("input", () => {
  Module.volume = Number($("volume").value) / 100;
  if (Module.muted) mute();
  else setgain();
});

// A link to this moment: the page's address with ?t= of the time shown (to the ms), the production
// and the other parameters as they were given, a still's time left out.
function momentlink() {
  const ms = Module.where ? Module.where.time : 0;
  const kept = location.search.slice(1).split("&").filter((part) => part && !/^(t|still)(=|$)/.test(part));
  kept.push(`t=${(ms / 1000).toFixed(3).replace(/\.?0+$/, "")}`);
  return `${location.origin}${location.pathname}?${kept.join("&")}`;
}
let noticewas = null, noticetimer = 0;
function saybriefly(text) {
  const n = $("notice");
  if (noticewas === null) noticewas = {text: n.textContent, display: n.style.display};
  n.textContent = text;
  n.style.display = "block";
  clearTimeout(noticetimer);
  noticetimer = setTimeout(() => {
    n.textContent = noticewas.text;
    n.style.display = noticewas.display;
    noticewas = null;
  }, 5000);
}
$("link").onclick = async () => {
  const url = momentlink();
  page.link = url;
  let copied = false;
  try {
    await navigator.clipboard.writeText(url);
    copied = true;
  } catch (e) {
    // No clipboard for the page (an older browser, no permission): the selection's copy.
    const area = document.createElement("textarea");
    area.value = url;
    document.body.appendChild(area);
    area.select();
    try { copied = document.execCommand("copy"); } catch (e2) {}
    area.remove();
    $("link").focus();
  }
  saybriefly(copied ? `Link copied: ${url}` : `Copy this link: ${url}`);
};

// The player's keys: Space or K plays and pauses (at the end, plays again), Left and Right move 5 s,
// Home goes to 0 s, End to the last frame, R plays again from 0. A focused button keeps its Space, and a
// slider or other field its arrows, Home and End.
document.addEventListener("keydown", (e) => {
  if (!playerstates.includes(page.state) || $("error").open || e.ctrlKey || e.altKey || e.metaKey) return;
  const t = e.target;
  const field = t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement || t.isContentEditable;
  let act = null;
  if ((e.key === " " && !(t instanceof HTMLButtonElement)) || e.key === "k" || e.key === "K") act = playorreplay;
  else if (e.key === "r" || e.key === "R") act = () => sendkey("r");
  else if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key) && !field) act = () => sendkey(e.key);
  if (!act) return;
  e.preventDefault();
  if (!e.repeat || e.key.startsWith("Arrow")) act();
});

// A hidden tab holds the show: its audio context stops, and with it the clock the show is drawn by,
// which goes on from the same sample once the tab is shown again (a show paused or at its end stays
// so). Asked again when the sound starts, for a page opened in the background.
function followtab() {
  const snd = Module.sound;
  if (!snd) return;
  if (document.visibilityState === "hidden") {
    if (snd.ctx.state !== "running" || snd.hidden) return;
    snd.hidden = true;
    snd.ctx.suspend().catch(() => {});
  } else if (snd.hidden) {
    snd.hidden = false;
    snd.ctx.resume().catch(() => {});
  }
}
document.addEventListener("visibilitychange", followtab);

// What each run's Module has of the player (newmodule, in start.js, adds it). Only the page's first
// run, before any Module, starts at ?t=; a dropped production plays from its start.
function playerhooks(run) {
  if (!window.Module && still === null && query.has("t")) run.starttext = query.get("t");
  run.volume = Number($("volume").value) / 100;
  run.badstart = badstart;
  run.followtab = followtab;
  run.place = (p) => {
    if (run !== Module) return;
    if (!run.where) $("controls").hidden = false;
    run.where = p;
    showplace();
  };
  const ended = run.ended;
  run.ended = (status) => {
    $("controls").hidden = true;
    ended(status);
  };
  return run;
}
