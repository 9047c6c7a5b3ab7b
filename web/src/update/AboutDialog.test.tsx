import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, mouseDown, press, until, type Mounted } from "../ui/testing/render";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { AboutDialog, sizeText } from "./AboutDialog";
import { DOWNLOAD_PAGE_URL } from "./updateCheck";
import { LINUX, MAC } from "./testing/agents";

let m: Mounted | undefined;
let ipc: FakeIpc | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  ipc = undefined;
  vi.restoreAllMocks();
});

const agent = (ua: string) => vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);

describe("sizeText", () => {
  it.each([
    [1_572_864, 12_582_912, "1.5 / 12.0 MB"],
    [524_288, undefined, "0.5 MB"],
    [0, 0, "0.0 / 0.0 MB"],
  ])("%d of %s", (received, total, text) => {
    expect(sizeText(received, total)).toBe(text);
  });
});

describe("AboutDialog", () => {
  it("on Linux points to the download page and cannot check", async () => {
    agent(LINUX);
    ipc = installFakeIpc({ "plugin:app|version": () => "1.12.10" });
    m = mount(<AboutDialog onClose={() => undefined} />);
    expect(m.text()).toContain("On Ubuntu, a new version is a new .deb to install.");
    expect(m.button("Check for updates").disabled).toBe(true);
    await until(() => m!.text().includes("Version 1.12.10"), "the version");
    click(m.button("Get it from the download page"));
    await until(() => ipc!.callsTo("open_external").length === 1, "the browser");
    expect(ipc.callsTo("open_external")).toEqual([{ url: DOWNLOAD_PAGE_URL }]);
    expect(DOWNLOAD_PAGE_URL).toMatch(/^https:\/\//);
    expect(ipc.callsTo("plugin:updater|check")).toEqual([]);
  });

  it("without a version reads as a development build", async () => {
    agent(LINUX);
    ipc = installFakeIpc({
      "plugin:app|version": () => {
        throw "no version";
      },
    });
    m = mount(<AboutDialog onClose={() => undefined} />);
    await until(() => ipc!.callsTo("plugin:app|version").length === 1);
    expect(m.text()).toContain("Development build");
  });

  it.each([
    ["nothing new", null, "You're on the latest version."],
    ["an update without notes", { version: "2.0.0" }, "Version 2.0.0 is available.Save your work first. Velmor restarts to finish."],
    ["an update with notes", { version: "2.0.0", body: "Faster saves" }, "Faster savesSave your work first. Velmor restarts to finish."],
  ])("where updates work, a check finding %s says so", async (_, answer, message) => {
    agent(MAC);
    ipc = installFakeIpc({ "plugin:updater|check": () => answer });
    m = mount(<AboutDialog onClose={() => undefined} />);
    click(m.button("Check for updates"));
    await until(() => m!.get("[data-testid=about-status]").textContent === message, message);
    if (answer) expect(m.button("Update to 2.0.0")).toBeTruthy();
  });

  it("a failed check shows its message and can be tried again", async () => {
    agent(MAC);
    ipc = installFakeIpc({
      "plugin:updater|check": () => {
        throw "The server could not be reached";
      },
    });
    m = mount(<AboutDialog onClose={() => undefined} />);
    click(m.button("Check for updates"));
    await until(() => m!.get("[data-testid=about-status]").textContent === "The server could not be reached");
    expect(m.button("Check for updates").disabled).toBe(false);
  });

  it.each([
    ["loaded", () => new Response("notice text", { status: 200 }), "notice text"],
    ["missing", () => new Response("", { status: 404 }), "The notices could not be read from this build."],
    ["failing", () => Promise.reject(new TypeError("offline")), "The notices could not be read from this build."],
  ])("the notices, %s", async (_, answer, shown) => {
    agent(LINUX);
    ipc = installFakeIpc();
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => answer());
    m = mount(<AboutDialog onClose={() => undefined} />);
    click(m.button("Open-source notices"));
    await until(() => m!.text().includes(shown), shown);
    expect(globalThis.fetch).toHaveBeenCalledWith("/third-party-notices.txt");
  });

  it("Escape goes back from the notices before it closes; the backdrop closes from either", async () => {
    agent(LINUX);
    ipc = installFakeIpc();
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response("notice text"));
    const onClose = vi.fn();
    m = mount(<AboutDialog onClose={onClose} />);
    click(m.button("Open-source notices"));
    press(window, "Escape");
    expect([!!m.query(".about-main"), onClose.mock.calls.length]).toEqual([true, 0]);
    press(window, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    click(m.button("Open-source notices"));
    mouseDown(m.get(".prompt-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("while it checks, neither Escape nor the backdrop closes it, nor leaves the notices", async () => {
    agent(MAC);
    ipc = installFakeIpc({ "plugin:updater|check": () => new Promise(() => undefined) });
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response("notice text"));
    const onClose = vi.fn();
    m = mount(<AboutDialog onClose={onClose} />);
    click(m.button("Check for updates"));
    await until(() => m!.text().includes("Checking…"), "the check to start");
    press(window, "Escape");
    mouseDown(m.get(".prompt-backdrop"));
    click(m.button("Open-source notices"));
    press(window, "Escape");
    expect([!!m.query(".about-notices"), onClose.mock.calls.length]).toEqual([true, 0]);
  });
});
