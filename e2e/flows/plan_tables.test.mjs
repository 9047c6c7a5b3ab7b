// The plan modules' test tables in the window's own engine, once in the
// time zone furthest ahead of UTC and once in one far behind it, so that any
// local-versus-UTC mix-up in the date code shows up as a wrong day.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize, sep } from "node:path";
import { launch, makeHome, repo, saveArtifact } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

const pageDir = join(repo, "bench/results/plan-tables");
let server;
let pageUrl;

before(async () => {
  const build = spawnSync("npx", ["vite", "build", "--config", join(repo, "bench/plan/tables/vite.config.mjs")], {
    cwd: join(repo, "web"),
    stdio: "inherit",
  });
  assert.equal(build.status, 0, "the tables page builds");
  const TYPES = { ".html": "text/html", ".js": "text/javascript" };
  server = createServer((req, res) => {
    const path = normalize(join(pageDir, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    if (!path.startsWith(pageDir + sep) || !existsSync(path)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }).end(readFileSync(path));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
});

after(() => server?.close());

const localDate = (zone) => execFileSync("date", ["+%F"], { env: { ...process.env, TZ: zone } }).toString().trim();

for (const zone of ["Pacific/Kiritimati", "Pacific/Pago_Pago"]) {
  test(`the plan tables pass in the window's engine in ${zone}`, async () => {
    const home = makeHome();
    home.env.TZ = zone;
    let app;
    try {
      app = await launch(home);
      await app.session.setTimeouts({ script: 240000 });
      const dayBefore = localDate(zone);
      await app.session.driver.get(pageUrl);
      const result = await until(() => app.session.driver.executeScript("return window.__velmorPlanTables ?? null"), {
        what: "the plan tables to finish in the window",
        ms: 240000,
      });
      const dayAfter = localDate(zone);
      saveArtifact(`plan-tables-${zone.replace("/", "-")}.png`, await app.session.screenshot());

      assert.deepEqual(result.failed, [], `failures in ${zone}`);
      assert.ok(result.passed > 0, "the tables ran");
      assert.equal(result.timeZone, zone);
      // The page read the date between the two shell reads; at midnight either is right.
      assert.ok([dayBefore, dayAfter].includes(result.todayIso), `todayIso ${result.todayIso}, date +%F ${dayBefore}`);
    } finally {
      await app?.close();
      home.remove();
    }
  });
}
