import { afterEach, describe, expect, it, vi } from "vitest";
import { appPlatform, choosePhoneLayout, isPhoneLayout, resetPlatformInfoForTests, userAgentNamesMac } from "./platformInfo";

// The agent this program's Linux web view sends (WebKitGTK 2.50 default).
const LINUX_WEBVIEW = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15";
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const IPHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15";
const ANDROID = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36";

afterEach(() => {
  resetPlatformInfoForTests();
  delete window.__VELMOR_IPC__;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("root choice", () => {
  it.each([
    ["false", IPHONE, false],
    ["true", LINUX_WEBVIEW, true],
    ["TRUE", LINUX_WEBVIEW, false],
    ["1", IPHONE, true],
    [null, "Mozilla/5.0 (ipad; cpu os 16)", true],
    [null, "Mozilla/5.0 (iPod touch)", true],
    [null, ANDROID, true],
    [null, LINUX_WEBVIEW, false],
    [null, MAC, false],
  ])("forceMobile %s with agent %s -> phone %s", (forced, agent, phone) => {
    expect(choosePhoneLayout(forced, agent)).toBe(phone);
  });

  it("falls to the user agent when storage throws, and decides once per page", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    expect(isPhoneLayout()).toBe(false);
    vi.restoreAllMocks();
    localStorage.setItem("velmor.forceMobile", "true");
    expect(isPhoneLayout()).toBe(false);
  });
});

describe("user agent of the Linux web view", () => {
  it("names Linux and no Apple device, so shortcut labels take the Ctrl branch", () => {
    expect(LINUX_WEBVIEW).toMatch(/Linux/);
    expect(userAgentNamesMac(LINUX_WEBVIEW)).toBe(false);
    expect(choosePhoneLayout(null, LINUX_WEBVIEW)).toBe(false);
  });

  it("recognises a Mac in any letter case", () => {
    expect(userAgentNamesMac(MAC)).toBe(true);
    expect(userAgentNamesMac("something MACINTOSH")).toBe(true);
  });
});

describe("appPlatform", () => {
  function shellAnswering(answer: () => Promise<unknown>) {
    const invoke = vi.fn(answer);
    window.__VELMOR_IPC__ = { invoke, listen: vi.fn(), unlisten: vi.fn(), convertFileSrc: (p: string) => p };
    return invoke;
  }

  it.each([
    ["desktop", "desktop"],
    ["ios", "ios"],
    ["android", "android"],
    ["windows", "desktop"],
    [null, "desktop"],
  ])("maps the answer %s to %s", async (answer, expected) => {
    shellAnswering(() => Promise.resolve(answer));
    await expect(appPlatform()).resolves.toBe(expected);
  });

  it("asks the core once and caches even a failure as desktop", async () => {
    const invoke = shellAnswering(() => Promise.reject("Command app_platform not found"));
    await expect(appPlatform()).resolves.toBe("desktop");
    await expect(appPlatform()).resolves.toBe("desktop");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("app_platform", {});
  });

  it("answers desktop outside the shell", async () => {
    await expect(appPlatform()).resolves.toBe("desktop");
  });
});
