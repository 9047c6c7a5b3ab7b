import { afterEach, describe, expect, it, vi } from "vitest";
import { isDesktopRuntime, isMobileMock } from "./core";

afterEach(() => {
  delete window.__VELMOR_IPC__;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("where the page runs", () => {
  it("uses sample data only in a plain browser with the key set to true", () => {
    expect(isDesktopRuntime()).toBe(false);
    expect(isMobileMock()).toBe(false);
    localStorage.setItem("velmor.mobileMock", "TRUE");
    expect(isMobileMock()).toBe(false);
    localStorage.setItem("velmor.mobileMock", "true");
    expect(isMobileMock()).toBe(true);
  });

  it("ignores the key inside the shell", () => {
    localStorage.setItem("velmor.mobileMock", "true");
    window.__VELMOR_IPC__ = { invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn(), convertFileSrc: (p: string) => p };
    expect(isDesktopRuntime()).toBe(true);
    expect(isMobileMock()).toBe(false);
  });

  it("counts failing storage as no mock", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(isMobileMock()).toBe(false);
  });
});
