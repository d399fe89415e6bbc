// The page's static server, for scripts/web and the browser tests: URL prefixes mapped to folders,
// nothing served from outside them. A file with a .br or .gz beside it (scripts/web writes them) is sent
// compressed to a browser that takes it, with Content-Encoding. An address with ?v= (scripts/web names the
// page's code and poster so, the start of their hash) is kept by the browser for a year; everything else
// (index.html, the production) has an ETag and is revalidated (304) on each use.
//   node platform/web/serve.mjs [--port N] DIR      serves DIR on 127.0.0.1
// For tests and benchmarks: `cors` lets every site read the files; `link` (bits a second, latency ms)
// simulates a slow network shared by every answer; `routes` maps paths to handlers of their own; `count`
// (an object) gets the bytes of every answer's body added to its `bytes`, and the paths it has no file for
// to its `refused`, where there is one; `plain` sends every file as it is,
// as a static host that compresses nothing does.
import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const types = {
  ".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript", ".wasm": "application/wasm", ".png": "image/png", ".jpg": "image/jpeg",
  ".json": "application/json", ".tga": "application/octet-stream", ".plm": "application/octet-stream", ".mp3": "audio/mpeg",
  ".lst": "text/plain; charset=utf-8", ".webp": "image/webp",
};

async function statfile(path) {
  try {
    const st = await stat(path);
    return st.isFile() ? st : null;
  } catch {
    return null;
  }
}

// A link of `bits` a second shared by every answer, each answer starting `latency` ms after its request.
function throttle(link) {
  let free = 0;
  return {
    delay: () => new Promise((r) => setTimeout(r, link.latency || 0)),
    // Waits until the link has carried `bytes` more.
    async carry(bytes) {
      const now = Date.now();
      free = Math.max(free, now) + (bytes * 8 * 1000) / link.bits;
      if (free > now) await new Promise((r) => setTimeout(r, free - now));
    },
  };
}

async function send(req, res, file, st, options, wire) {
  const headers = { "Content-Type": types[extname(file)] || "application/octet-stream", "Vary": "Accept-Encoding" };
  if (options.cors) headers["Access-Control-Allow-Origin"] = "*";
  let path = file, size = st.size, mtime = st.mtimeMs, encoding = "";
  headers["Cache-Control"] = /[?&]v=/.test(req.url) ? "public, max-age=31536000, immutable" : "no-cache";
  const accepts = options.plain ? "" : String(req.headers["accept-encoding"] || "");
  // An X.gz asked for by name (the page asks so for its code, which any host then sends small) is sent as
  // the smaller X.br where there is one: the browser unpacks that to X itself, which the page takes as is.
  const unpacked = file.endsWith(".gz") && await statfile(file.slice(0, -3));
  const packings = unpacked ? [["br", file.slice(0, -3) + ".br"]] : [["br", file + ".br"], ["gzip", file + ".gz"]];
  const of = unpacked || st;
  for (const [enc, packedfile] of packings) {
    if (!new RegExp(`\\b${enc}\\b`).test(accepts)) continue;
    const packed = await statfile(packedfile);
    // Not older than the file (to the second: some compressors copy the time only that far).
    if (packed && Math.floor(packed.mtimeMs / 1000) >= Math.floor(of.mtimeMs / 1000)) {
      path = packedfile;
      size = packed.size;
      mtime = packed.mtimeMs;
      encoding = enc;
      break;
    }
  }
  if (encoding) headers["Content-Encoding"] = encoding;
  headers["ETag"] = `"${Math.floor(mtime).toString(36)}-${size.toString(36)}${encoding ? "-" + encoding : ""}"`;
  if (options.cors) headers["Access-Control-Expose-Headers"] = "Content-Encoding, Content-Length, ETag";
  if (wire) await wire.delay();
  if (req.headers["if-none-match"] === headers["ETag"]) {
    res.writeHead(304, headers).end();
    return;
  }
  headers["Content-Length"] = size;
  res.writeHead(200, headers);
  if (req.method === "HEAD") {
    res.end();
    return;
  }
  const stream = createReadStream(path, { highWaterMark: 16384 });
  res.on("close", () => stream.destroy());
  for await (const chunk of stream) {
    if (wire) await wire.carry(chunk.length);
    if (options.count) options.count.bytes += chunk.length;
    if (res.destroyed) return;
    if (!res.write(chunk)) {
      await new Promise((r) => {
        const go = () => { res.off("drain", go); res.off("close", go); r(); };
        res.on("drain", go).on("close", go);
      });
    }
  }
  res.end();
}

export function serve(mounts, options = {}) {
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  const wire = options.link ? throttle(options.link) : null;
  const server = createServer(async (req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (options.routes && options.routes[path]) return options.routes[path](req, res);
    const prefix = prefixes.find((p) => path.startsWith(p));
    const root = prefix && normalize(mounts[prefix]);
    let file = prefix && normalize(join(root, path.slice(prefix.length)));
    if (!file || (!(file + sep).startsWith(root + sep) && file !== root)) {
      res.writeHead(403).end();
      return;
    }
    if (path.endsWith("/")) file = join(file, "index.html");
    const st = await statfile(file);
    if (!st) {
      if (options.count && options.count.refused) options.count.refused.push(path);
      res.writeHead(404, options.cors ? { "Access-Control-Allow-Origin": "*" } : {}).end();
      return;
    }
    try {
      await send(req, res, file, st, options, wire);
    } catch {
      res.destroy();
    }
  });
  return new Promise((done) => {
    server.listen(options.port || 0, "127.0.0.1", () =>
      done({ port: server.address().port, close: () => { server.closeAllConnections?.(); server.close(); } }));
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  let port = 8000;
  if (args[0] === "--port") {
    port = Number(args[1]);
    args.splice(0, 2);
  }
  if (args.length !== 1 || !(port >= 1 && port <= 65535)) {
    console.error("usage: node platform/web/serve.mjs [--port N] DIR");
    process.exit(64);
  }
  const s = await serve({ "/": resolve(args[0]) }, { port });
  console.log(`web: serving ${args[0]} on http://127.0.0.1:${s.port}/ (Ctrl-C ends it)`);
}
