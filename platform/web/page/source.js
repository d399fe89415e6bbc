// The production's source by address: ?production= (or the page's own folder), every file fetched under
// it with the caps, the loading bar's count, and the map of the files asked for.
"use strict";

// The production's base: ?production=URL, or the folder of the page, where the sample is packed. Only
// http and https addresses are fetched; anything else is refused here, before anything is fetched.
function productionbase() {
  const given = query.get("production");
  if (given === null) return {base: new URL("./", document.baseURI), own: true};
  const shown = `?production=${given}`;
  const refuse = (why) => ({error: `${shown}: ${why}; give the address of a production folder (data/, gfx/) or of a .zip of one`});
  if (given.trim() === "") return refuse("no address given");
  let url;
  try {
    url = new URL(given, document.baseURI);
  } catch (e) {
    return refuse("not a web address");
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return refuse(`a ${url.protocol} address, not http or https`);
  // Some parsers let a host through that no name server has (escapes, spaces); none is fetched.
  if (!/^[a-z0-9.-]+$|^\[[0-9a-f:.]+\]$/i.test(url.hostname)) return refuse(`not a web address (the host '${url.hostname}' is no name)`);
  if (url.username || url.password) return refuse("the address holds a user name or password");
  url.search = "";
  url.hash = "";
  // A .zip is fetched once, as the file "NAME.zip" of its folder, and the production read from it.
  if (/\.zip$/i.test(url.pathname)) {
    let name;
    try { name = decodeURIComponent(url.pathname.slice(url.pathname.lastIndexOf("/") + 1)); } catch (e) { return refuse("not a web address"); }
    return {base: new URL("./", url), zip: name, zipurl: url, own: false};
  }
  if (!url.pathname.endsWith("/")) url.pathname += "/";
  return {base: url, own: false};
}
const production = productionbase();

// Every file the page fetched or was asked for, by its name under the base: a promise of its bytes, or
// of why there are none ({cause, url}).
const files = new Map();
const progress = {bytes: 0, total: 0, done: 0, count: 0};
function showprogress() {
  if (page.state !== "loading" || dropped) return;
  $("barfill").style.width = `${progress.total ? Math.min(100, (100 * progress.bytes) / progress.total) : 0}%`;
  $("loadtext").textContent = progress.total
    ? `Loading ${sizetext(progress.bytes)} of ${sizetext(progress.total)} (${progress.done} of ${progress.count} files)`
    : "Loading";
}

// Why a fetch that threw failed: another site that does not let this one read its files answers an
// opaque request; a network that fails fails that too.
async function whyfailed(url) {
  if (url.origin === location.origin) return "network";
  try {
    await fetch(url.href, {mode: "no-cors", cache: "no-store"});
    return "cors";
  } catch (e) {
    return "network";
  }
}

async function download(name) {
  let url;
  try {
    url = new URL(name.split("/").map(encodeURIComponent).join("/"), production.base);
  } catch (e) {
    return {cause: "address", url: name};
  }
  if (url.origin !== production.base.origin || !url.pathname.startsWith(production.base.pathname))
    return {cause: "outside", url: url.href};
  const cap = capof(name);
  progress.count++;
  let wire = 0, seen = 0;  // what this file adds to the bar: its length on the wire, the bytes counted
  // A server silent for STALL ms, before its answer or between two parts of it, is given up.
  const stop = new AbortController();
  let silent = false, stall = 0;
  const waiting = () => {
    clearTimeout(stall);
    stall = setTimeout(() => { silent = true; stop.abort(); }, STALL);
  };
  let answered = false, length = 0, size = 0;
  const finish = (result) => {
    clearTimeout(stall);
    progress.done++;
    progress.bytes += wire - seen;
    showprogress();
    return result;
  };
  try {
    waiting();
    const r = await fetch(url.href, {signal: stop.signal});
    answered = true;
    if (r.status === 404 || r.status === 410) return finish({cause: "notfound", url: url.href, status: r.status});
    if (!r.ok) return finish({cause: "http", url: url.href, status: r.status});
    if (/^text\/html/i.test(r.headers.get("Content-Type") || "")) return finish({cause: "html", url: url.href});
    length = Number(r.headers.get("Content-Length") || 0);
    const encoded = !!r.headers.get("Content-Encoding");
    if (length > cap) {
      r.body && r.body.cancel().catch(() => {});
      return finish({cause: "toolarge", url: url.href, size: length, cap: cap});
    }
    wire = length;
    progress.total += length;
    const chunks = [];
    const stream = r.body.getReader();
    for (;;) {
      waiting();
      const {done, value} = await stream.read();
      if (done) break;
      size += value.length;
      if (size > cap) {
        stream.cancel().catch(() => {});
        return finish({cause: "toolarge", url: url.href, size: size, cap: cap, streamed: true});
      }
      chunks.push(value);
      // The bar counts bytes on the wire: a compressed body's count is its length, known only at its end.
      if (!encoded) {
        const add = Math.min(size, length || size) - seen;
        if (!length) { wire += add; progress.total += add; }
        seen += add;
        progress.bytes += add;
        showprogress();
      }
    }
    // A body that ended short of its announced length without an error (where the browser allows it).
    if (length && !encoded && size < length) return finish({cause: "cut", url: url.href, size, length});
    if (!length) { progress.total += size - wire; wire = size; }
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const c of chunks) { bytes.set(c, at); at += c.length; }
    return finish({bytes: bytes, url: url.href});
  } catch (e) {
    if (silent) return finish({cause: "timeout", url: url.href, size});
    // Cut after its answer came: the body ended early (a site's rules refuse before any answer).
    if (answered) return finish({cause: "cut", url: url.href, size, length});
    return finish({cause: await whyfailed(url), url: url.href});
  }
}
function getfile(name) {
  if (!files.has(name)) files.set(name, memory ? memory.get(name) : download(name));
  return files.get(name);
}
// The names the program asked for: the failures a dialog speaks of.
const asked = new Set();
function askfile(name) {
  asked.add(name);
  return getfile(name);
}
