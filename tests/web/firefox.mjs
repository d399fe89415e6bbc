// Debian's firefox-esr driven over WebDriver BiDi (a WebSocket of our own, no package), with the same
// page interface as browser.mjs's Chromium. Headless Firefox makes no WebGL context, so it runs on an X
// display (Xvfb, started here when there is none) with Mesa's software GL, and plays its sound into
// pulseaudio's null sink (a server of its own, started here), as a machine without a sound card would.
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { until } from "./browser.mjs";

// A WebSocket client for one local connection: text frames, masked as a client's must be.
function websocket(url) {
  const { hostname, port, pathname } = new URL(url);
  return new Promise((resolve, reject) => {
    const sock = connect(Number(port), hostname);
    const key = randomBytes(16).toString("base64");
    let buffer = Buffer.alloc(0), open = false, fragments = [];
    const ws = { onmessage: () => {}, onclose: () => {} };
    ws.send = (text) => {
      const body = Buffer.from(text, "utf8"), mask = randomBytes(4);
      let head;
      if (body.length < 126) head = Buffer.from([0x81, 0x80 | body.length]);
      else if (body.length < 65536) { head = Buffer.alloc(4); head[0] = 0x81; head[1] = 0x80 | 126; head.writeUInt16BE(body.length, 2); }
      else { head = Buffer.alloc(10); head[0] = 0x81; head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(body.length), 2); }
      for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
      sock.write(Buffer.concat([head, mask, body]));
    };
    ws.close = () => sock.destroy();
    sock.on("connect", () => {
      sock.write(`GET ${pathname} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    sock.on("error", (e) => (open ? ws.onclose(e) : reject(e)));
    sock.on("close", () => ws.onclose());
    sock.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!open) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString();
        const accept = createHash("sha1").update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
        if (!/^HTTP\/1\.1 101/.test(head) || !head.includes(accept)) return reject(new Error(`no WebSocket at ${url}: ${head}`));
        open = true;
        buffer = buffer.subarray(end + 4);
        resolve(ws);
      }
      for (;;) {
        if (buffer.length < 2) return;
        const fin = buffer[0] & 0x80, op = buffer[0] & 0x0f;
        let len = buffer[1] & 0x7f, at = 2;
        if (len === 126) { if (buffer.length < 4) return; len = buffer.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buffer.length < 10) return; len = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + len) return;
        const body = buffer.subarray(at, at + len);
        buffer = buffer.subarray(at + len);
        if (op === 0x8) { sock.destroy(); return; }
        if (op === 0x9) { sock.write(Buffer.concat([Buffer.from([0x8a, 0x80 | body.length]), Buffer.alloc(4), body])); continue; }
        if (op === 0x1 || op === 0x0) {
          fragments.push(Buffer.from(body));
          if (fin) { const text = Buffer.concat(fragments).toString("utf8"); fragments = []; ws.onmessage(text); }
        }
      }
    });
  });
}

// An X display of our own (Xvfb).
async function display() {
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const name = await new Promise((resolve, reject) => {
    let text = "";
    x.stdio[3].on("data", (d) => { text += d; if (text.includes("\n")) resolve(`:${text.trim()}`); });
    x.on("exit", () => reject(new Error("Xvfb did not start")));
  });
  return { name, stop() { try { x.kill("SIGTERM"); } catch {} } };
}

// A pulseaudio of our own with one null sink, on a socket in `dir`.
async function sound(dir) {
  const socket = join(dir, "native");
  const p = spawn("pulseaudio", ["--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
    "--load=module-null-sink sink_name=null", `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { stdio: "ignore", env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir } });
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((r) => { const c = connect(socket); c.on("connect", () => { c.destroy(); r(true); }); c.on("error", () => r(false)); });
    if (up) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return { server: `unix:${socket}`, stop() { try { p.kill("SIGTERM"); } catch {} } };
}

// The keys by their WebDriver codes.
const keycodes = { Escape: "\uE00C", Enter: "\uE007", Tab: "\uE004", F5: "\uE035", ArrowDown: "\uE015", " ": " ",
  ArrowLeft: "\uE012", ArrowRight: "\uE014", Home: "\uE011", End: "\uE010" };

// options: autoplay (sound without a gesture), webgl (false: a Firefox with WebGL off), unpaced (frames
// as fast as they can be drawn, not at the display's rate).
export async function launchfirefox({ autoplay = true, webgl = true, unpaced = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "mirewort-firefox-"));
  const prefs = {
    "browser.shell.checkDefaultBrowser": false, "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": false, "datareporting.policy.dataSubmissionEnabled": false,
    "toolkit.telemetry.reportingpolicy.firstRun": false, "browser.sessionstore.resume_from_crash": false,
    "media.autoplay.default": autoplay ? 0 : 1, "media.autoplay.blocking_policy": 0,
    "webgl.force-enabled": webgl, "webgl.disabled": !webgl, "media.volume_scale": "0.0",
    "dom.w3c_touch_events.enabled": 1, "full-screen-api.warning.timeout": 0,
    "privacy.resistFingerprinting": false, "remote.active-protocols": 1,
    ...(unpaced ? { "layout.frame_rate": 0, "gfx.vsync.force-disable-waitforvblank": true } : {}),
    "media.cubeb.sandbox": false, "media.audioipc.pool_size": 2, "security.sandbox.content.level": 0,
    // The audio graph on a thread of its own deadlocks now and then as a stream starts on pulseaudio (its
    // callback waits for the graph's thread, which waits for the main thread's lock, which waits for
    // pulseaudio's): about one start in ten here, the page's main thread stuck for good.
    "media.audiograph.single_thread.enabled": false,
  };
  writeFileSync(join(dir, "user.js"), Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join("\n"));
  const x = await display();
  delete process.env.MOZ_HEADLESS;
  const pulse = await sound(dir);
  const bin = process.env.FIREFOX || "firefox-esr";
  const proc = spawn(bin, ["--remote-debugging-port=0", "--profile", dir, "--no-remote", "--new-instance", "about:blank"], {
    stdio: ["ignore", "ignore", "pipe"], detached: true,
    env: { ...process.env, DISPLAY: x.name, PULSE_SERVER: pulse.server, LIBGL_ALWAYS_SOFTWARE: "1",
           MOZ_CRASHREPORTER_DISABLE: "1", HOME: dir },
  });
  let stderr = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`firefox did not start: ${stderr.slice(-600)}`)), 60000);
    proc.stderr.on("data", (d) => {
      stderr += d;
      const m = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(stderr);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on("exit", () => reject(new Error(`firefox ended: ${stderr.slice(-600)}`)));
  });
  const ws = await websocket(`${url}/session`);
  let id = 0;
  const waiting = new Map(), listeners = [];
  ws.onmessage = (text) => {
    const msg = JSON.parse(text);
    if (msg.id !== undefined && waiting.has(msg.id)) {
      const { resolve, reject } = waiting.get(msg.id);
      waiting.delete(msg.id);
      if (msg.type === "error") reject(new Error(`${msg.error}: ${msg.message}`));
      else resolve(msg.result);
    } else if (msg.type === "event") {
      for (const l of listeners) l(msg);
    }
  };
  // No command waits for ever: a browser that stops answering fails the test that asked.
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const msg = { id: ++id, method, params };
    const timer = setTimeout(() => {
      waiting.delete(msg.id);
      reject(new Error(`firefox did not answer ${method} in 30 s`));
    }, 30000);
    waiting.set(msg.id, { resolve: (v) => { clearTimeout(timer); resolve(v); }, reject: (e) => { clearTimeout(timer); reject(e); } });
    ws.send(JSON.stringify(msg));
  });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  await send("session.new", { capabilities: { alwaysMatch: { acceptInsecureCerts: true, unhandledPromptBehavior: { default: "ignore" } } } });
  await send("session.subscribe", { events: ["log.entryAdded"] });
  // One tab for every page, in turn: a tab in the background would get no animation frames.
  const { contexts } = await send("browsingContext.getTree", {});
  const context = contexts[0].context;
  let current = null;

  return {
    kind: "firefox", display: x.name,
    async close() {
      try { await Promise.race([send("browser.close"), new Promise((r) => setTimeout(r, 3000))]); } catch {}
      try { process.kill(-proc.pid, "SIGKILL"); } catch {}
      await exited;
      ws.close();
      pulse.stop();
      x.stop();
      try { rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch {}
    },
    async page(width = 640, height = 480) {
      if (current) await current.close();
      const errors = [], logs = [], preloads = [];
      let live = true;
      listeners.push((msg) => {
        if (!live || msg.method !== "log.entryAdded" || msg.params.source?.context !== context) return;
        const p = msg.params;
        const text = p.text ?? (p.args || []).map((a) => a.value ?? "").join(" ");
        logs.push(`${p.method || p.type}: ${text}`);
        if (p.level === "error") errors.push(text);
      });
      const viewport = (w, h, scale = 1) => send("browsingContext.setViewport", { context, viewport: { width: w, height: h }, devicePixelRatio: scale });
      await viewport(width, height);
      await send("browsingContext.activate", { context }).catch(() => {});
      const page = {
        errors, logs,
        async go(url) { await send("browsingContext.navigate", { context, url, wait: "none" }); },
        async eval(expression) {
          const r = await send("script.evaluate", {
            expression: `(async () => JSON.stringify(await (${expression})))()`, target: { context }, awaitPromise: true, resultOwnership: "none" });
          if (r.type === "exception") throw new Error(r.exceptionDetails?.text || "exception");
          const v = r.result.value;
          return v === undefined ? undefined : JSON.parse(v);
        },
        until(expression, ms) {
          return until(this, expression, ms);
        },
        async screenshot() {
          const { data } = await send("browsingContext.captureScreenshot", { context });
          return Buffer.from(data, "base64");
        },
        async key(key) {
          const value = keycodes[key] ?? key;
          await send("input.performActions", { context, actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] });
          await send("input.releaseActions", { context });
        },
        async pointer(type, x, y) {
          await send("input.performActions", { context, actions: [{ type: "pointer", id: type, parameters: { pointerType: type },
            actions: [{ type: "pointerMove", x: Math.round(x), y: Math.round(y) }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }] });
          await send("input.releaseActions", { context });
        },
        click(x, y) { return this.pointer("mouse", x, y); },
        touch(x, y) { return this.pointer("touch", x, y); },
        async preload(source) {
          const { script } = await send("script.addPreloadScript", { functionDeclaration: `() => { ${source} }`, contexts: [context] });
          preloads.push(script);
        },
        resize: viewport,
        async close() {
          if (!live) return;
          live = false;
          current = null;
          for (const script of preloads) await send("script.removePreloadScript", { script }).catch(() => {});
          await send("browsingContext.navigate", { context, url: "about:blank", wait: "complete" }).catch(() => {});
        },
      };
      current = page;
      return page;
    },
  };
}
