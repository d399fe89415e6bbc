// Reading a production into memory: a .zip (fetched by ?production= or dropped) checked as the desktop
// checks one, its members inflated by fflate, or a dropped folder; and the drop onto the page.
"use strict";

// A production from memory: a .zip (fetched once by ?production=URL.zip, or dropped onto the page)
// or a dropped folder. Its names are taken as the desktop takes a .zip's (platform/zip.h): '\' as '/',
// the production at the top or under one top folder, macOS's __MACOSX/ left out; refused whole with one
// line naming it and the cause: not a zip, damaged, an encrypted member, one compressed in a way the page
// cannot undo, a link or device, a name outside the production (absolute, "..", a drive), a name twice,
// a file and a folder of one name. The page adds: the three files every show reads must be there, and
// nothing of data/ or gfx/ past the caps. A name is looked up as the host-path rules do: as it stands,
// else each part matched without regard to the case of A-Z.
let memory = null;     // the production from memory, once one is the page's source
let dropped = false;   // a dropped one plays: the bar of files fetched is not the page's any more
const ZIPCAP = 256 * MiB;
// The caps of platform/zip.h, which the desktop holds an archive to: entries, bytes of a stored name,
// folders above a member.
const ZIPMEMBERS = 10000, ZIPNAME = 1024, ZIPDEPTH = 32;

// A name on one line, as the desktop shows it.
function shownname(name) {
  if (name && name[0] !== '"' && !/[\x00-\x1f\x7f]/.test(name)) return name;
  const escapes = {"\n": "\\n", "\t": "\\t", "\r": "\\r", '"': '\\"', "\\": "\\\\"};
  return `"${name.replace(/[\x00-\x1f\x7f"\\]/g, (c) => escapes[c] || `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`)}"`;
}
const lowered = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
// False for a name that leaves the production.
const goodname = (name) => name !== "" && name[0] !== "/" && name[1] !== ":" && !name.split("/").includes("..");

// The production from its members ({name, size, read}; a folder's name ends in '/'): the checks every
// source shares, then the lookup. Its files are read when the program asks for them, not before.
function makeproduction(shown, title, folder, members) {
  const fail = (why) => ({error: `${shown}: ${why}`});
  // One top folder that is not data/ or gfx/ itself holds the production.
  const tops = new Set(members.map((m) => m.name.includes("/") ? m.name.slice(0, m.name.indexOf("/") + 1) : ""));
  if (members.length && tops.size === 1 && !tops.has("") && !/^(data|gfx)\/$/i.test([...tops][0])) {
    const top = [...tops][0];
    members = members.filter((m) => m.name !== top).map((m) => ({...m, name: m.name.slice(top.length)}));
  }
  const byname = new Map(), folders = new Set();
  for (const m of members) {
    if (m.name.endsWith("/")) { folders.add(m.name); continue; }
    if (byname.has(m.name)) return fail(`${shownname(m.name)} is in the archive twice`);
    byname.set(m.name, m);
    // The folders above it, from the deepest up to one known already (those above it are known too).
    for (let at = m.name.lastIndexOf("/"); at > 0; at = m.name.lastIndexOf("/", at - 1)) {
      const folder = m.name.slice(0, at + 1);
      if (folders.has(folder)) break;
      folders.add(folder);
    }
  }
  for (const name of [...byname.keys()].sort())
    if (folders.has(name + "/")) return fail(`${shownname(name)} is both a file and a folder`);
  // What is in each folder ("" the top), sorted, for the case-blind match.
  const inside = new Map();
  for (const name of [...byname.keys(), ...folders]) {
    const parts = name.split("/");
    if (name.endsWith("/")) parts.pop();
    const leaf = parts.pop(), dir = parts.length ? parts.join("/") + "/" : "";
    if (!inside.has(dir)) inside.set(dir, []);
    inside.get(dir).push(leaf);
  }
  for (const list of inside.values()) list.sort();
  const lookup = (name) => {
    if (byname.has(name)) return byname.get(name);
    let dir = "";
    const parts = name.split("/");
    for (let i = 0; i < parts.length; i++) {
      const list = inside.get(dir) || [];
      const part = list.includes(parts[i]) ? parts[i] : list.find((n) => lowered(n) === lowered(parts[i]));
      if (part === undefined) return null;
      dir += part + (i + 1 < parts.length ? "/" : "");
    }
    return byname.get(dir) || null;
  };
  const missing = PRODUCTIONFILES.filter((n) => !lookup(n));
  if (missing.length === PRODUCTIONFILES.length) return fail(`not a production: none of ${PRODUCTIONFILES.join(", ")} is in it`);
  if (missing.length) return fail(`not a production: ${missing.join(", ")} ${missing.length === 1 ? "is" : "are"} not in it`);
  for (const [name, m] of byname)
    if (/^(data|gfx)\//i.test(name) && m.size > capof(name))
      return fail(`${shownname(name)}: ${sizetext(m.size)}, more than the ${sizetext(capof(name))} the page takes for this file`);
  const where = (name) => `${shown}${shown.endsWith("/") ? "" : "/"}${name}`;
  return {
    shown, title, folder,
    async get(name) {
      const m = lookup(name);
      if (!m) return {cause: "absent", url: where(name)};
      const url = where(m.name), cap = capof(name);
      if (m.size > cap) return {cause: "toolarge", url, size: m.size, cap};
      try {
        return {bytes: await m.read(), url};
      } catch (e) {
        return {cause: m.damaged ? "damaged" : "unreadable", url, why: e.message};
      }
    },
  };
}

// The zip library (fflate, from npm; scripts/web puts it beside the page), loaded when a .zip comes.
let ziplibrary = null;
function loadziplibrary() {
  ziplibrary = ziplibrary || new Promise((resolve, reject) => {
    const s = document.createElement("script");
    s.src = "fflate.js";
    s.onload = () => window.fflate ? resolve(window.fflate) : reject(new Error("fflate.js defines no fflate"));
    s.onerror = () => { ziplibrary = null; reject(new Error(`${s.src}: the network failed or the server has no such file`)); };
    document.head.appendChild(s);
  });
  return ziplibrary;
}

let crctable = null;
function crc32(bytes) {
  if (!crctable) {
    crctable = new Int32Array(256);
    for (let i = 0; i < 256; i++) {
      let c = i;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crctable[i] = c;
    }
  }
  let c = -1;
  for (let i = 0; i < bytes.length; i++) c = crctable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

// The little-endian fields of an archive's bytes.
function zipfields(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  return {
    bytes, n: bytes.length,
    u16: (at) => view.getUint16(at, true), u32: (at) => view.getUint32(at, true),
    u64: (at) => Number(view.getBigUint64(at, true)),
  };
}

// The end record, in the last 64 kB and 22 bytes (a comment may follow it); -1 when there is none.
function zipend(z) {
  for (let at = z.n - 22; at >= 0 && at >= z.n - 22 - 65535; at--)
    if (z.u32(at) === 0x06054b50) return at;
  return -1;
}

// The central directory's entry count and offset: the end record's, or through its locator Zip64's
// record of it; null when they do not hold together.
function zipdirectory(z, end) {
  let count = z.u16(end + 10), at = z.u32(end + 16);
  if (count === 0xffff || at === 0xffffffff) {
    if (end < 20 || z.u32(end - 20) !== 0x07064b50) return null;
    const rec = z.u64(end - 12);
    if (rec + 56 > z.n || z.u32(rec) !== 0x06064b50) return null;
    count = z.u64(rec + 32);
    at = z.u64(rec + 48);
  }
  return {count, at};
}

// The fields of the directory's entry at `at`, sizes and offset past 4 GB taken from its Zip64 extra
// field; null when it is not one or runs past the archive.
function zipentry(z, at) {
  const {bytes, n, u16, u32, u64} = z;
  if (at + 46 > n || u32(at) !== 0x02014b50) return null;
  const e = {
    opsys: u16(at + 4) >> 8, flags: u16(at + 8), method: u16(at + 10), crc: u32(at + 16),
    csize: u32(at + 20), size: u32(at + 24), offset: u32(at + 42), attributes: u32(at + 38),
    namelength: u16(at + 28),
  };
  const extra = at + 46 + e.namelength, extralength = u16(at + 30);
  e.raw = bytes.subarray(at + 46, extra);
  e.next = extra + extralength + u16(at + 32);
  if (e.next > n) return null;
  // Those of the three that are there are in this order.
  for (let x = extra; x + 4 <= extra + extralength; x += 4 + u16(x + 2)) {
    if (u16(x) !== 1) continue;
    let v = x + 4;
    if (e.size === 0xffffffff) { e.size = u64(v); v += 8; }
    if (e.csize === 0xffffffff) { e.csize = u64(v); v += 8; }
    if (e.offset === 0xffffffff) e.offset = u64(v);
    break;
  }
  return e;
}

// An entry's name as the production's ('\' as '/', a folder's ending in '/'), with the checks of its
// name and kind the desktop makes: {name, folder}, or {why} it is refused.
function zipname(e, decoder) {
  if (e.namelength > ZIPNAME) return {why: `a member's name of ${e.namelength} bytes, longer than the ${ZIPNAME} a name may be`};
  let name;
  try { name = decoder.decode(e.raw); } catch (err) { name = String.fromCharCode(...e.raw); }
  const named = shownname(name);
  name = name.replace(/\\/g, "/");
  if (!goodname(name)) return {why: `${named} is a name outside the production`};
  const depth = name.replace(/\/$/, "").split("/").length - 1;
  if (depth > ZIPDEPTH) return {why: `${named} is ${depth} folders deep, deeper than the ${ZIPDEPTH} a name may be`};
  if (e.flags & 1 || e.method === 99) return {why: `${named} is encrypted`};
  let folder = name.endsWith("/");
  if (!folder && e.method !== 0 && e.method !== 8) return {why: `${named} is compressed with method ${e.method}, which cannot be read here`};
  if (e.opsys === 3) {
    const type = (e.attributes >>> 16) & 0o170000;
    if (type !== 0 && type !== 0o100000 && type !== 0o040000) return {why: `${named} is not a regular file`};
    if (type === 0o040000 && !folder) { name += "/"; folder = true; }
  }
  return {name, folder};
}

// Where an entry's data starts: its local header must be where the directory says, under the same name,
// and its data inside the archive; -1 when not (libzip refuses the same).
function zipdata(z, e) {
  const {bytes, n, u16, u32} = z, offset = e.offset;
  if (offset + 30 > n || u32(offset) !== 0x04034b50) return -1;
  if (u16(offset + 26) !== e.namelength || !e.raw.every((b, k) => bytes[offset + 30 + k] === b)) return -1;
  const start = offset + 30 + u16(offset + 26) + u16(offset + 28);
  return start + e.csize > n ? -1 : start;
}

// A member's bytes, read when the program asks for them: inflated, their length and checksum checked.
function zipreader(flate, bytes, e, start) {
  const {method, size, csize, crc} = e;
  return async () => {
    const data = bytes.subarray(start, start + csize);
    let out;
    if (method === 0) {
      out = data;
    } else {
      // One byte more than stated: a member that holds more is told, as the desktop tells it.
      try {
        out = flate.inflateSync(data, {out: new Uint8Array(size + 1)});
      } catch (err) {
        throw new Error(`damaged member: inflate failure (${err.message})`);
      }
    }
    if (out.length > size) throw new Error(`the member holds more than its stated ${size} bytes`);
    if (out.length < size) throw new Error(`the member holds less than its stated ${size} bytes`);
    if (crc32(out) !== crc) throw new Error("damaged member: checksum failure (CRC error)");
    return out;
  };
}

// The members of a .zip, read from its central directory with every check the desktop makes; each
// inflated (fflate) and its checksum checked when it is read.
function openzip(flate, bytes, shown, title) {
  const fail = (why) => ({error: `${shown}: ${why}`});
  const damaged = (why) => fail(`damaged archive: ${why}`);
  const inconsistent = () => damaged("Zip archive inconsistent");
  const z = zipfields(bytes), end = zipend(z);
  if (end < 0) return z.n >= 4 && z.u32(0) === 0x04034b50 ? damaged("its end is missing (cut short?)") : fail("not a zip archive");
  try {
    const directory = zipdirectory(z, end);
    if (!directory) return inconsistent();
    const {count} = directory;
    if (count > ZIPMEMBERS) return fail(`${count} members, more than the ${ZIPMEMBERS} an archive of a production may hold`);
    const decoder = new TextDecoder("utf-8", {fatal: true});
    const members = [], spans = [];
    for (let i = 0, at = directory.at; i < count; i++) {
      const e = zipentry(z, at);
      if (!e) return inconsistent();
      at = e.next;
      const {name, folder, why} = zipname(e, decoder);
      if (why) return fail(why);
      const start = zipdata(z, e);
      if (start < 0) return inconsistent();
      // No two members' data may overlap, as libzip holds.
      spans.push([e.offset, start + e.csize]);
      if (name.startsWith("__MACOSX/")) continue;
      members.push(folder ? {name, size: 0} : {name, size: e.size, damaged: true, read: zipreader(flate, bytes, e, start)});
    }
    spans.sort((a, b) => a[0] - b[0]);
    for (let k = 1; k < spans.length; k++) if (spans[k][0] < spans[k - 1][1]) return inconsistent();
    return makeproduction(shown, title, false, members);
  } catch (e) {
    // A field that points past the end (the reads above check most) or data fflate cannot inflate.
    return e instanceof RangeError ? inconsistent() : damaged(e.message);
  }
}

// ?production=URL.zip: the archive fetched once, as a file of its folder (the caps, the bar, the same
// failures); the production is the page's source at once, its files waiting for the archive.
function fetchedzip(where) {
  const shown = where.zipurl.href, title = where.zip.replace(/\.zip$/i, "");
  const opening = Promise.all([download(where.zip), loadziplibrary().catch((e) => e)]).then(([got, flate]) => {
    if (!got.bytes) return {failed: got};
    if (flate instanceof Error) return {error: `${shown}: the zip library did not load (${flate.message})`};
    return openzip(flate, got.bytes, shown, title);
  });
  opening.then((opened) => {
    if (memory !== pending) return;
    if (opened.failed) {
      // As a folder's failed file: the address and the cause, what to do, a retry where it helps.
      stoprun();
      dialog.text = "File not found";
      dialog.cause = [causetext(where.zip, opened.failed)];
      dialog.help = helps[opened.failed.cause] || "";
      dialog.retry = retries.has(opened.failed.cause) ? () => location.reload() : null;
      opendialog();
      Module.ended(1);
    } else if (opened.error) {
      stoprun();
      refuse(opened.error, true);
    } else {
      memory = opened;
    }
  });
  const pending = {shown, title, folder: false, get: (name) => opening.then((opened) => opened.get ? opened.get(name) : new Promise(() => {}))};
  return pending;
}

// ---- Dropping a production onto the page: a folder or a .zip, at any time.
// What was dropped, taken while the drop's data can be read (during its event).
function dropitems(data) {
  const items = [];
  for (const item of data.items || []) {
    if (item.kind !== "file") continue;
    items.push({entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null, file: item.getAsFile()});
  }
  if (!items.length) for (const file of data.files || []) items.push({entry: null, file});
  return items;
}
const FOLDERCAP = 10000;
// A dropped folder's files (or the folders and files dropped together), by their names under it.
async function readfolder(entries) {
  const members = [];
  const walk = async (entry, prefix) => {
    if (members.length > FOLDERCAP) return;
    if (entry.isDirectory) {
      members.push({name: `${prefix}${entry.name}/`, size: 0});
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length || members.length > FOLDERCAP) break;
        for (const e of batch) await walk(e, `${prefix}${entry.name}/`);
      }
    } else if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      members.push({name: prefix + entry.name, size: file.size, read: () => file.arrayBuffer().then((b) => new Uint8Array(b))});
    }
  };
  for (const entry of entries) await walk(entry, "");
  return members;
}
// The production in what was dropped, or why there is none.
async function opendropped(items) {
  const shownitems = items.map((i) => (i.entry && i.entry.name) || (i.file && i.file.name) || "?").join(", ");
  if (!items.length) return {error: "Nothing was dropped that can be read: drop a production's folder or a .zip of it"};
  const one = items[0], name = (one.entry && one.entry.name) || (one.file && one.file.name) || "";
  if (items.length === 1 && (!one.entry || one.entry.isFile) && /\.zip$/i.test(name)) {
    const file = one.file || await new Promise((resolve, reject) => one.entry.file(resolve, reject));
    if (file.size > ZIPCAP) return {error: `${shownname(name)}: ${sizetext(file.size)}, more than the ${sizetext(ZIPCAP)} the page takes for a .zip`};
    let flate, bytes;
    try {
      [flate, bytes] = await Promise.all([loadziplibrary(), file.arrayBuffer().then((b) => new Uint8Array(b))]);
    } catch (e) {
      return {error: `${shownname(name)}: could not be read (${e.message})`};
    }
    return openzip(flate, bytes, shownname(name), name.replace(/\.zip$/i, ""));
  }
  if (!items.every((i) => i.entry) || !items.some((i) => i.entry.isDirectory))
    return {error: `${shownname(shownitems)}: not a production: drop its folder (data/, gfx/) or a .zip of it`};
  let members;
  try {
    members = await readfolder(items.map((i) => i.entry));
  } catch (e) {
    return {error: `${shownname(shownitems)}: could not be read (${e.message})`};
  }
  if (members.length > FOLDERCAP) return {error: `${shownname(shownitems)}: more than ${FOLDERCAP} files, not a production's folder`};
  const folder = items.length === 1 ? `${shownname(name)}/` : shownname(shownitems);
  return makeproduction(folder, items.length === 1 ? name : "mirewort", true, members);
}
let drops = 0;
async function playdropped(items) {
  const drop = ++drops;
  const opened = await opendropped(items);
  if (drop !== drops) return;  // another drop came meanwhile: that one counts
  if (opened.error) refuse(opened.error, false);
  else playfrom(opened);
}
const carriesfiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes("Files");
document.addEventListener("dragover", (e) => {
  if (!carriesfiles(e)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = "copy";
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (e) => { if (!e.relatedTarget) document.body.classList.remove("dragging"); });
document.addEventListener("drop", (e) => {
  document.body.classList.remove("dragging");
  if (!carriesfiles(e)) return;
  e.preventDefault();
  playdropped(dropitems(e.dataTransfer));
});
