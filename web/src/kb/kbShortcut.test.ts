import { describe, expect, it, vi } from "vitest";
import { registerKbShortcut, type ShortcutService } from "./kbShortcut";

function fakeService(over: Partial<ShortcutService> = {}) {
  let handler: ((e: { state: "Pressed" | "Released" }) => void) | null = null;
  const service: ShortcutService = {
    isRegistered: vi.fn(async () => false),
    register: vi.fn(async (_a, h) => void (handler = h)),
    unregister: vi.fn(async () => undefined),
    ...over,
  };
  return { service, press: (state: "Pressed" | "Released") => handler?.({ state }) };
}

describe("registerKbShortcut", () => {
  it("runs once per press, not on release, and unregisters", async () => {
    const { service, press } = fakeService();
    const run = vi.fn();
    const r = await registerKbShortcut("CommandOrControl+Alt+K", true, run, async () => service);
    press("Pressed");
    press("Released");
    expect(run).toHaveBeenCalledTimes(1);
    expect(r.ok).toBe(true);
    await r.unregister();
    expect(service.unregister).toHaveBeenCalledWith("CommandOrControl+Alt+K");
  });

  it.each([
    ["disabled", "CommandOrControl+Alt+K", false, {}],
    ["empty", "", true, {}],
    ["refused by the desktop", "CommandOrControl+Alt+K", true, { register: async () => Promise.reject("Global shortcuts are not available in this desktop session") }],
  ])("%s gives ok false", async (_n, accel, enabled, over) => {
    const { service } = fakeService(over as Partial<ShortcutService>);
    const r = await registerKbShortcut(accel, enabled, () => undefined, async () => service);
    expect(r.ok).toBe(false);
    expect(r.error).toBe(_n === "refused by the desktop" ? "Global shortcuts are not available in this desktop session" : undefined);
  });

  it("takes over a combination already registered", async () => {
    const { service } = fakeService({ isRegistered: vi.fn(async () => true) });
    await registerKbShortcut("X", true, () => undefined, async () => service);
    expect(service.unregister).toHaveBeenCalledWith("X");
    expect(service.register).toHaveBeenCalled();
  });
});
