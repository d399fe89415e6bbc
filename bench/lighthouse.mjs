// Lighthouse 12 on the page, desktop and mobile, from our server and from a static host that compresses
// nothing (serve.mjs `plain`), in Debian's Chromium:
//   node bench/lighthouse.mjs PAGE_DIR LIGHTHOUSE_DIR     (scripts/lighthouse installs and runs it)
// One line for each: the four scores and the console's errors, against the goals (Performance >= 90 on
// the desktop and >= 75 on a phone, Best practices and Accessibility 100, no console error), then the
// audits that fell short. Exits 1 when a goal is not met.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { serve } from "../platform/web/serve.mjs";

const [pagedir, lhdir] = process.argv.slice(2).map((p) => p && resolve(p));
if (!pagedir || !lhdir) {
  console.error("usage: node bench/lighthouse.mjs PAGE_DIR LIGHTHOUSE_DIR");
  process.exit(64);
}
const scratch = mkdtempSync(join(tmpdir(), "mirewort-lighthouse-"));
const servers = { ours: await serve({ "/": pagedir }), plain: await serve({ "/": pagedir }, { plain: true }) };
const flags = "--headless=new --no-sandbox --use-angle=swiftshader --enable-unsafe-swiftshader --autoplay-policy=no-user-gesture-required";
let unmet = 0;
try {
  for (const [host, server] of Object.entries(servers)) {
    for (const form of ["desktop", "mobile"]) {
      const out = join(scratch, `${host}-${form}.json`);
      // Run aside, not in sync: the servers are this process's own and must go on answering.
      const r = await new Promise((done) => {
        const p = spawn(join(lhdir, "node_modules", ".bin", "lighthouse"), [
          `http://127.0.0.1:${server.port}/`, "--quiet", "--output=json", `--output-path=${out}`, `--chrome-flags=${flags}`,
          ...(form === "desktop" ? ["--preset=desktop"] : []),
        ], { env: { ...process.env, CHROME_PATH: process.env.CHROME_PATH || "/usr/bin/chromium" }, stdio: ["ignore", "ignore", "pipe"] });
        let stderr = "";
        p.stderr.on("data", (d) => { stderr += d; });
        const timer = setTimeout(() => p.kill("SIGTERM"), 300000);
        p.on("exit", () => { clearTimeout(timer); done({ stderr }); });
      });
      let report;
      try { report = JSON.parse(readFileSync(out, "utf8")); } catch {
        console.log(`lighthouse: ${host} ${form}: no report (${r.stderr.trim().split("\n").pop()})`);
        unmet++;
        continue;
      }
      const score = (id) => Math.round(report.categories[id].score * 100);
      const errors = report.audits["errors-in-console"].details?.items?.length ?? 0;
      const got = { performance: score("performance"), accessibility: score("accessibility"), "best-practices": score("best-practices") };
      const met = got.performance >= (form === "desktop" ? 90 : 75) && got.accessibility === 100 && got["best-practices"] === 100 && errors === 0;
      if (!met) unmet++;
      console.log(`lighthouse: ${host} ${form}: performance ${got.performance}, accessibility ${got.accessibility}, ` +
        `best practices ${got["best-practices"]}, console errors ${errors}; LCP ${report.audits["largest-contentful-paint"].displayValue}, ` +
        `TBT ${report.audits["total-blocking-time"].displayValue}: ${met ? "met" : "NOT met"}`);
      const short = Object.values(report.audits).filter((a) => a.score !== null && a.score < 1 &&
        !["informative", "manual", "notApplicable"].includes(a.scoreDisplayMode));
      for (const a of short) console.log(`      ${a.id} ${a.score}${a.displayValue ? ` (${a.displayValue})` : ""}`);
    }
  }
} finally {
  for (const s of Object.values(servers)) s.close();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(unmet ? 1 : 0);
