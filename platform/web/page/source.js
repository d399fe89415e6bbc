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

// A body as the bytes it holds: a gzip one (a NAME.gz fetched as it is) inflated here, one that is not
// (a host that sends its .gz with Content-Encoding, so that the browser inflated it) as it comes. `wire`
// is told the length of each chunk as it came.
async function unpacked(body, wire) {
  const reader = body.getReader();
  let first = await reader.read();
  const gzip = !first.done && first.value.length >= 2 && first.value[0] === 0x1f && first.value[1] === 0x8b;
  const raw = new ReadableStream({
    async pull(c) {
      const got = first || await reader.read();
      first = null;
      if (got.done) return c.close();
      wire(got.value.length);
      c.enqueue(got.value);
    },
    cancel: (why) => reader.cancel(why),
  });
  return gzip ? raw.pipeThrough(new DecompressionStream("gzip")) : raw;
}

// The production's listing, files.lst beside its data/ and gfx/ (scripts/web writes it): a line a file,
// its name as the server has it, its size, "gz" and its size where NAME.gz is beside it, and "webp", its
// size, the TGA header and the file's CRC-32 where NAME.webp is; "#" starts a comment. With it each file
// is asked for once under the name it has, and none that is not there;
// from a server that sends files as they are (the listing, whose packed copies are always beside it,
// came with no Content-Encoding) as its .gz, unpacked here. Without it, each name as asked.
let listing = null;
function listed() {
  if (listing) return listing;
  if (memory || production.error) return (listing = Promise.resolve(null));
  const url = new URL("files.lst", production.base).href;
  listing = fetch(production.own ? $("listing").href : url).then(async (r) => {
    if (!r.ok || /^text\/html/i.test(r.headers.get("Content-Type") || "")) return null;
    const text = await r.text();
    if (!/^# mirewort-files 1\b/.test(text)) return null;
    const list = {byname: new Map(), bylower: new Map(), packs: !!r.headers.get("Content-Encoding")};
    for (const line of text.split("\n")) {
      const [name, size, ...rest] = line.split("\t");
      if (!name || name.startsWith("#") || !/^\d+$/.test(size)) continue;
      const field = (key) => rest.includes(key) ? rest.slice(rest.indexOf(key) + 1) : [];
      const gz = field("gz"), webp = field("webp");
      const entry = {name, size: Number(size), gz: Number(gz[0]) || 0,
        webp: /^[0-9a-f]{36}$/.test(webp[1]) && /^[0-9a-f]{8}$/.test(webp[2]) ? {header: webp[1], crc: parseInt(webp[2], 16)} : null};
      list.byname.set(name, entry);
      if (!list.bylower.has(name.toLowerCase())) list.bylower.set(name.toLowerCase(), entry);
    }
    return list;
  }).catch(() => null);
  return listing;
}
// The files fetched by the name the listing gives them, whatever name they were asked by.
const fetched = new Map();

async function download(name) {
  const list = await listed();
  const entry = list && (list.byname.get(name) || list.bylower.get(name.toLowerCase()));
  let url;
  try {
    url = new URL((entry ? entry.name : name).split("/").map(encodeURIComponent).join("/"), production.base);
  } catch (e) {
    return {cause: "address", url: name};
  }
  if (url.origin !== production.base.origin || !url.pathname.startsWith(production.base.pathname))
    return {cause: "outside", url: url.href};
  if (list && !entry) return {cause: "unlisted", url: url.href};
  if (!fetched.has(url.href))
    fetched.set(url.href, entry && entry.webp ? webpfile(name, url, entry, list.packs) : fetchone(name, url, entry && !list.packs && entry.gz));
  return fetched.get(url.href);
}
// An image sent as a lossless WebP of its pixel bytes (scripts/web), smaller than either compression
// makes it: unpacked by the browser, read back through WebGL (which, unlike a 2D canvas, keeps the
// colour of a pixel that is not opaque), its header put back, and taken only where it is the file to the
// last byte (its CRC-32: a browser may alter what it reads back). Else, or where the .webp does not
// come, the file as any other.
async function webpfile(name, url, entry, packs) {
  const got = await fetchone(name, new URL(`${url.href}.webp`), false);
  const bytes = got.bytes && await fromwebp(got.bytes, entry).catch(() => null);
  return bytes ? {bytes, url: url.href} : fetchone(name, url, !packs && entry.gz);
}
async function fromwebp(webp, entry) {
  const picture = await createImageBitmap(new Blob([webp], {type: "image/webp"}), {premultiplyAlpha: "none", colorSpaceConversion: "none"});
  const {width, height} = picture;
  const gl = new OffscreenCanvas(width, height).getContext("webgl");
  let rgba = null;
  if (gl) {
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture);
    gl.bindFramebuffer(gl.FRAMEBUFFER, gl.createFramebuffer());
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, gl.getParameter(gl.TEXTURE_BINDING_2D), 0);
    rgba = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    const lose = gl.getExtension("WEBGL_lose_context");
    if (lose) lose.loseContext();
  }
  picture.close();
  if (!rgba) return null;
  // The header's bits a pixel: 24 or 32.
  const header = entry.webp.header.match(/../g).map((h) => parseInt(h, 16));
  const depth = header[16] / 8;
  const bytes = new Uint8Array(18 + width * height * depth);
  bytes.set(header);
  for (let i = 0, o = 18; i < rgba.length; i += 4, o += depth) bytes.set(rgba.subarray(i, i + depth), o);
  return bytes.length === entry.size && crc32(bytes) === entry.webp.crc ? bytes : null;
}
async function fetchone(name, url, packed) {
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
    let r = packed ? await fetch(`${url.href}.gz`, {signal: stop.signal}) : null;
    // The listing spoke of a .gz the server does not have: the file as it is.
    if (!r || !r.ok) {
      packed = false;
      waiting();
      r = await fetch(url.href, {signal: stop.signal});
    }
    answered = true;
    if (r.status === 404 || r.status === 410) return finish({cause: "notfound", url: url.href, status: r.status});
    if (!r.ok) return finish({cause: "http", url: url.href, status: r.status});
    if (/^text\/html/i.test(r.headers.get("Content-Type") || "")) return finish({cause: "html", url: url.href});
    length = Number(r.headers.get("Content-Length") || 0);
    const encoded = !!r.headers.get("Content-Encoding");
    if (length > cap) {
      r.body && r.body.cancel().catch(() => {});
      stop.abort();
      return finish({cause: "toolarge", url: url.href, size: length, cap: cap});
    }
    wire = length;
    progress.total += length;
    // The bar counts bytes on the wire: a compressed body's count is its length, known only at its end;
    // a .gz's are counted as they come, before they are unpacked.
    let came = 0;
    const count = (add) => {
      if (length) add = Math.min(came + add, length) - came;
      came += add;
      if (!length) { wire += add; progress.total += add; }
      seen += add;
      progress.bytes += add;
      showprogress();
    };
    const chunks = [];
    const stream = (packed ? await unpacked(r.body, count) : r.body).getReader();
    for (;;) {
      waiting();
      const {done, value} = await stream.read();
      if (done) break;
      size += value.length;
      if (size > cap) {
        // Aborted as well: the reader's cancel alone leaves the connection open in some browsers.
        stream.cancel().catch(() => {});
        stop.abort();
        return finish({cause: "toolarge", url: url.href, size: size, cap: cap, streamed: true});
      }
      chunks.push(value);
      if (!encoded && !packed) count(value.length);
    }
    // A body that ended short of its announced length without an error (where the browser allows it).
    if (length && !encoded && (packed ? came : size) < length) return finish({cause: "cut", url: url.href, size, length});
    if (!length && !packed) { progress.total += size - wire; wire = size; }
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
// The files known before the program asks for them, fetched AHEAD at a time in the order given: each
// comes whole as early as the link allows, the first ones while the rest are on the way, rather than all
// of them together at the end. One the program asks for (or names, as a mesh names its images) is
// fetched at once, whatever its place.
const AHEAD = 3;
const ahead = {names: [], running: 0};
function fetchahead(names) {
  ahead.names.push(...names);
  while (ahead.running < AHEAD && ahead.names.length) {
    const name = ahead.names.shift();
    if (files.has(name)) continue;
    ahead.running++;
    getfile(name).finally(() => {
      ahead.running--;
      fetchahead([]);
    });
  }
}
// The names the program asked for: the failures a dialog speaks of.
const asked = new Set();
function askfile(name) {
  asked.add(name);
  return getfile(name);
}
