// The framework's core modules the page may query, in the real window: the
// window's geometry, state and screens, the application's facts, the path
// helpers and the web view. Sizes come back in physical pixels, so they are
// checked against what the page itself sees times its pixel ratio. Each flow
// starts a program of its own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { homedir } from "node:os";
import { isDeepStrictEqual } from "node:util";
import { withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { rejection } from "../lib/webdriver.mjs";

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });

/** Waits until `cmd` answers `expected` (the window manager works in its own time). */
function answers(s, cmd, expected, args = {}) {
  return until(
    async () => {
      const got = await s.invoke(cmd, args);
      if (!isDeepStrictEqual(got, expected)) throw new Error(`${cmd} answered ${JSON.stringify(got)}`);
      return true;
    },
    `${cmd} to answer ${JSON.stringify(expected)}`,
  );
}

const page = (s) =>
  s.execute(() => ({
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    ratio: window.devicePixelRatio,
    title: document.title,
  }));

/** Within a pixel or two: the page rounds its CSS sizes. */
function near(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) <= 2, `${what}: ${actual} is not about ${expected}`);
}

test("the window opens maximized and answers its state and geometry", () =>
  withApp({}, async ({ session: s }) => {
    assert.deepEqual(await s.invoke("plugin:window|get_all_windows"), ["main"]);
    await answers(s, "plugin:window|is_maximized", true);

    const facts = await page(s);
    const scale = await s.invoke("plugin:window|scale_factor");
    assert.equal(scale, facts.ratio);

    const inner = await s.invoke("plugin:window|inner_size");
    const outer = await s.invoke("plugin:window|outer_size");
    const innerAt = await s.invoke("plugin:window|inner_position");
    const outerAt = await s.invoke("plugin:window|outer_position");
    near(inner.width, facts.innerWidth * facts.ratio, "inner width");
    near(inner.height, facts.innerHeight * facts.ratio, "inner height");
    // The frame holds the content.
    assert.ok(outer.width >= inner.width && outer.height >= inner.height, JSON.stringify({ inner, outer }));
    assert.ok(outerAt.x <= innerAt.x && outerAt.y <= innerAt.y, JSON.stringify({ innerAt, outerAt }));
    assert.ok(innerAt.x + inner.width <= outerAt.x + outer.width, JSON.stringify({ innerAt, inner, outerAt, outer }));
    assert.ok(innerAt.y + inner.height <= outerAt.y + outer.height, JSON.stringify({ innerAt, inner, outerAt, outer }));

    const flags = {};
    for (const q of [
      "is_minimized",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "is_always_on_top",
      "is_fullscreen",
    ]) {
      flags[q] = await s.invoke(`plugin:window|${q}`);
    }
    assert.deepEqual(flags, {
      is_minimized: false,
      is_decorated: true,
      is_resizable: true,
      is_maximizable: true,
      is_minimizable: true,
      is_closable: true,
      is_visible: true,
      is_enabled: true,
      is_always_on_top: false,
      is_fullscreen: false,
    });
    await s.invoke("plugin:window|set_focus");
    await answers(s, "plugin:window|is_focused", true);

    // The title follows the page's, or is the product's name for an untitled page.
    assert.equal(await s.invoke("plugin:window|title"), facts.title || "Velmor");
    await s.execute(() => {
      document.title = "core modules ✓";
    });
    await answers(s, "plugin:window|title", "core modules ✓");

    assert.ok(["light", "dark"].includes(await s.invoke("plugin:window|theme")));
  }));

test("a window is named by its label; another label and the phone-only queries fail", () =>
  withApp({}, async ({ session: s }) => {
    await answers(s, "plugin:window|is_maximized", true, { label: "main" });
    for (const cmd of ["inner_size", "is_maximized", "title", "internal_toggle_maximize", "monitor_from_point"]) {
      assert.equal(
        await rejection(s.invoke(`plugin:window|${cmd}`, { label: "settings", x: 0, y: 0 })),
        'Window not found: there is no window labelled "settings".',
      );
    }
    for (const cmd of ["activity_name", "scene_identifier"]) {
      assert.equal(
        await rejection(s.invoke(`plugin:window|${cmd}`)),
        `${cmd} exists only on phones; this program runs on the desktop.`,
      );
    }
    assert.equal(
      await rejection(s.invoke("plugin:window|monitor_from_point", { x: "left", y: 0 })),
      "invalid args `x` for command `plugin:window|monitor_from_point`: expected a number, found a string",
    );
  }));

test("toggling maximize restores the window and maximizes it again", () =>
  withApp({}, async ({ session: s }) => {
    await answers(s, "plugin:window|is_maximized", true);
    const maximized = await s.invoke("plugin:window|outer_size");
    try {
      assert.equal(await s.invoke("plugin:window|internal_toggle_maximize"), null);
      assert.equal(await s.invoke("plugin:window|is_maximized"), false);
      // The restored size is the window's own, smaller than the screen's.
      await until(async () => {
        const restored = await s.invoke("plugin:window|outer_size");
        if (restored.width >= maximized.width) throw new Error(JSON.stringify({ restored, maximized }));
        return true;
      }, "the restored window to be narrower than the maximized one");
    } finally {
      await s.invoke("plugin:window|internal_toggle_maximize");
    }
    assert.equal(await s.invoke("plugin:window|is_maximized"), true);
  }));

test("monitors: the virtual screen is listed, found by a point on it, and holds the window", () =>
  withApp({}, async ({ session: s }) => {
    const monitors = await s.invoke("plugin:window|available_monitors");
    assert.ok(monitors.length >= 1, JSON.stringify(monitors));
    const scale = await s.invoke("plugin:window|scale_factor");
    // The display wrapper's screen is 1600x1000.
    assert.ok(
      monitors.some((m) => m.size.width === 1600 * scale && m.size.height === 1000 * scale),
      JSON.stringify(monitors),
    );
    for (const m of monitors) {
      assert.ok(m.name === null || typeof m.name === "string");
      assert.equal(m.scaleFactor, scale);
      assert.ok(m.workArea.size.width <= m.size.width && m.workArea.size.height <= m.size.height, JSON.stringify(m));
    }
    const primary = await s.invoke("plugin:window|primary_monitor");
    assert.ok(primary === null || monitors.some((m) => JSON.stringify(m) === JSON.stringify(primary)));
    const current = await s.invoke("plugin:window|current_monitor");
    assert.ok(monitors.some((m) => JSON.stringify(m) === JSON.stringify(current)), JSON.stringify(current));

    const first = monitors[0];
    const inside = { x: first.position.x + first.size.width / 2 + 0.5, y: first.position.y + 10 };
    assert.deepEqual(await s.invoke("plugin:window|monitor_from_point", inside), first);
    assert.equal(await s.invoke("plugin:window|monitor_from_point", { x: -100000, y: -100000 }), null);
  }));

test("the cursor position is where the pointer was moved", () =>
  withApp({}, async ({ session: s }) => {
    const scale = await s.invoke("plugin:window|scale_factor");
    xdotool("mousemove", 321, 123);
    await answers(s, "plugin:window|cursor_position", { x: 321 * scale, y: 123 * scale });
  }));

test("the application's facts and its listener registry", () =>
  withApp({}, async ({ session: s }) => {
    const webkit = execFileSync("pkg-config", ["--modversion", "webkit2gtk-4.1"], { encoding: "utf8" }).trim();
    assert.equal(await s.invoke("plugin:app|framework_version"), webkit);
    assert.equal(await s.invoke("plugin:app|identifier"), "app.velmor.Velmor");
    assert.equal(await s.invoke("plugin:app|bundle_type"), null);
    assert.equal(await s.invoke("plugin:app|supports_multiple_windows"), true);

    assert.equal(await s.invoke("plugin:app|register_listener", { event: "theme-changed", handler: 7 }), null);
    assert.equal(await s.invoke("plugin:app|remove_listener", { event: "theme-changed", handler: 7 }), null);
    // Gone once removed; never registered under another event.
    for (const [event, handler] of [
      ["theme-changed", 7],
      ["other", 7],
    ]) {
      assert.equal(
        await rejection(s.invoke("plugin:app|remove_listener", { event, handler })),
        `No listener ${handler} is registered for the application event "${event}".`,
      );
    }
    assert.equal(
      await rejection(s.invoke("plugin:app|register_listener", { event: "x", handler: -1 })),
      "invalid args `handler` for command `plugin:app|register_listener`: expected a non-negative whole number, found the integer -1",
    );
  }));

test("path helpers answer lexically", () =>
  withApp({}, async ({ session: s }) => {
    const cases = [
      ["normalize", { path: "a//b/./c/../d/" }, "a/b/d"],
      ["normalize", { path: "" }, "."],
      ["normalize", { path: "/../x" }, "/x"],
      ["join", { paths: ["notes", "Grüße", "..", "a.md"] }, "notes/a.md"],
      ["join", { paths: [] }, "."],
      ["resolve", { paths: ["/srv", "x", "../y"] }, "/srv/y"],
      ["dirname", { path: "/a/b/c.md" }, "/a/b"],
      ["dirname", { path: "c.md" }, "."],
      ["basename", { path: "/a/b/c.md" }, "c.md"],
      ["basename", { path: "/a/b/c.md", ext: ".md" }, "c"],
      ["extname", { path: "/a/b.tar.gz" }, "gz"],
      ["is_absolute", { path: "/a" }, true],
      ["is_absolute", { path: "a/b" }, false],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await s.invoke(`plugin:path|${cmd}`, args), expected, `${cmd} ${JSON.stringify(args)}`);
    }
    const cwd = await s.invoke("plugin:path|resolve", { paths: [] });
    assert.ok(cwd.startsWith("/"), cwd);
    assert.equal(await s.invoke("plugin:path|resolve", { paths: ["x/../y"] }), cwd === "/" ? "/y" : `${cwd}/y`);

    const failures = [
      ["extname", { path: "notes/README" }, 'The path "notes/README" has no extension.'],
      ["basename", { path: "/" }, 'The path "/" has no last component.'],
      ["normalize", {}, "invalid args `path` for command `plugin:path|normalize`: command plugin:path|normalize missing required key path"],
      ["join", { paths: ["a", 3] }, "invalid args `paths` for command `plugin:path|join`: expected a string in the array, found the integer 3"],
    ];
    for (const [cmd, args, message] of failures) {
      assert.equal(await rejection(s.invoke(`plugin:path|${cmd}`, args)), message, `${cmd} ${JSON.stringify(args)}`);
    }
  }));

test("base folders follow the user's XDG folders and keep a relative path inside", () =>
  withApp({}, async ({ session: s }, home) => {
    const dir = (directory, path) => s.invoke("plugin:path|resolve_directory", path === undefined ? { directory } : { directory, path });
    const appId = "app.velmor.Velmor";
    const { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_CACHE_HOME: cache } = home.env;
    const cases = [
      [4, undefined, data],
      [2, "x", `${cache}/x`],
      [13, "settings/a.json", `${config}/${appId}/settings/a.json`],
      [14, undefined, `${data}/${appId}`],
      [14, "notes/../b.md", `${data}/${appId}/b.md`],
      [16, "", `${cache}/${appId}`],
      [17, undefined, `${data}/${appId}/logs`],
      [20, undefined, `${data}/fonts`],
      [21, undefined, homedir()],
    ];
    for (const [directory, path, expected] of cases) {
      assert.equal(await dir(directory, path), expected, `${directory} ${path}`);
    }
    const failures = [
      [99, undefined, "Unknown base directory 99: base directories are numbered from 1 (Audio) to 23 (Template)."],
      [14, "../../../.ssh/id_rsa", 'The path "../../../.ssh/id_rsa" leads out of the AppData folder.'],
      [21, "/etc/passwd", 'The path "/etc/passwd" must be relative to the Home folder.'],
    ];
    for (const [directory, path, message] of failures) {
      assert.equal(await rejection(dir(directory, path)), message);
    }
  }));

test("the web view fills the window's content and may open the inspector in a driven copy", () =>
  withApp({}, async ({ session: s }) => {
    assert.deepEqual(await s.invoke("plugin:webview|get_all_webviews"), [{ label: "main", windowLabel: "main" }]);
    const facts = await page(s);
    const size = await s.invoke("plugin:webview|webview_size");
    near(size.width, facts.innerWidth * facts.ratio, "view width");
    near(size.height, facts.innerHeight * facts.ratio, "view height");
    assert.deepEqual(await s.invoke("plugin:window|inner_size"), size);
    assert.deepEqual(await s.invoke("plugin:webview|webview_position", { label: "main" }), { x: 0, y: 0 });
    assert.equal(
      await rejection(s.invoke("plugin:webview|webview_size", { label: "preview" })),
      'Web view not found: there is no web view labelled "preview".',
    );

    // The inspector opens docked inside the view, so the page's own viewport
    // shrinks while it is open and is whole again once it closes.
    const viewportHeight = () => s.execute(() => window.innerHeight);
    const whole = await viewportHeight();
    assert.equal(await s.invoke("plugin:webview|internal_toggle_devtools"), null);
    await s.waitFor((h) => window.innerHeight < h, { message: "the inspector to open" }, whole);
    assert.equal(await s.invoke("plugin:webview|internal_toggle_devtools"), null);
    await s.waitFor((h) => window.innerHeight === h, { message: "the inspector to close" }, whole);
  }));
