// A headless Chromium driven over the DevTools protocol on a pipe (no socket, no package): pages,
// script evaluation, screenshots, keys, and every console error and uncaught exception collected.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Polls an expression in a page until it is truthy: its value, or an error naming it after `ms`.
export async function until(page, expression, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await page.eval(expression).catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${expression}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export async function launch(extra = []) {
  const profile = mkdtempSync(join(tmpdir(), "mirewort-chromium-"));
  const args = [
    "--headless=new", "--no-sandbox", "--remote-debugging-pipe", `--user-data-dir=${profile}`,
    "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist",
    "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--mute-audio",
    "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows", "--window-size=640,480", ...extra, "about:blank",
  ];
  const bin = process.env.CHROMIUM || "chromium";
  // Its own process group, so that closing ends its helper processes too.
  const proc = spawn(bin, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"], detached: true });
  let stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  const out = proc.stdio[3], input = proc.stdio[4];
  let id = 0, buffer = "";
  const waiting = new Map(), listeners = [];
  input.on("data", (chunk) => {
    buffer += chunk.toString("utf8");
    let end;
    while ((end = buffer.indexOf("\0")) >= 0) {
      const msg = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (msg.id !== undefined && waiting.has(msg.id)) {
        const { resolve, reject } = waiting.get(msg.id);
        waiting.delete(msg.id);
        if (msg.error) reject(new Error(`${msg.error.message} (${msg.error.code})`));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const l of listeners) l(msg);
      }
    }
  });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const msg = { id: ++id, method, params };
      if (sessionId) msg.sessionId = sessionId;
      waiting.set(msg.id, { resolve, reject });
      out.write(JSON.stringify(msg) + "\0");
    });
  const browser = {
    kind: "chromium",
    send, stderr: () => stderr,
    on(fn) { listeners.push(fn); },
    async close() {
      try { await Promise.race([send("Browser.close"), new Promise((r) => setTimeout(r, 3000))]); } catch {}
      try { process.kill(-proc.pid, "SIGKILL"); } catch {}
      await exited;
      try { rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch {}
    },
    async page(width = 640, height = 480) {
      const { targetId } = await send("Target.createTarget", { url: "about:blank" });
      const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
      const errors = [], logs = [];
      listeners.push((msg) => {
        if (msg.sessionId !== sessionId) return;
        const p = msg.params;
        if (msg.method === "Runtime.consoleAPICalled") {
          const text = p.args.map((a) => a.value ?? a.description ?? "").join(" ");
          logs.push(`${p.type}: ${text}`);
          if (p.type === "error" || p.type === "assert") errors.push(text);
        } else if (msg.method === "Runtime.exceptionThrown") {
          const d = p.exceptionDetails;
          errors.push(`${d.text} ${d.exception?.description ?? d.exception?.value ?? ""}`.trim());
        } else if (msg.method === "Log.entryAdded" && p.entry.level === "error") {
          errors.push(`${p.entry.text} ${p.entry.url || ""}`.trim());
        }
      });
      const s = (method, params) => send(method, params, sessionId);
      await s("Runtime.enable");
      await s("Log.enable");
      await s("Page.enable");
      await s("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
      return {
        errors, logs, send: s,
        async go(url) { await s("Page.navigate", { url }); },
        async eval(expression) {
          const r = await s("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
          if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
          return r.result.value;
        },
        until(expression, ms) {
          return until(this, expression, ms);
        },
        async screenshot() {
          const { data } = await s("Page.captureScreenshot", { format: "png" });
          return Buffer.from(data, "base64");
        },
        async key(key, code, keyCode, text) {
          for (const type of ["keyDown", "keyUp"])
            await s("Input.dispatchKeyEvent", { type: type === "keyDown" && text ? "keyDown" : type, key, code, text: type === "keyDown" ? text : undefined,
              windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode });
        },
        async click(x, y) {
          for (const type of ["mousePressed", "mouseReleased"])
            await s("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
        },
        async touch(x, y) {
          await s("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 1 });
          await s("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
          await s("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
        },
        // Runs `source` in every document the page loads from now on, before the page's own scripts.
        async preload(source) { await s("Page.addScriptToEvaluateOnNewDocument", { source }); },
        async resize(w, h, scale = 1, mobile = false) {
          await s("Emulation.setDeviceMetricsOverride", { width: w, height: h, deviceScaleFactor: scale, mobile });
        },
        async close() { await s("Page.close").catch(() => {}); },
      };
    },
  };
  return browser;
}
