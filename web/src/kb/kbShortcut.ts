// The global shortcut that saves what was copied as a new inbox entry.

export interface ShortcutService {
  isRegistered(accelerator: string): Promise<boolean>;
  register(accelerator: string, handler: (e: { state: "Pressed" | "Released" }) => void): Promise<void>;
  unregister(accelerator: string): Promise<void>;
}

export interface KbShortcut {
  ok: boolean;
  /** The desktop's reason when it refused the combination. */
  error?: string;
  unregister(): Promise<void>;
}

async function liveService(): Promise<ShortcutService> {
  return import("../platform/globalShortcut");
}

/** Registers `accelerator`; ok false when it is off, empty, or the desktop refused it. */
export async function registerKbShortcut(
  accelerator: string,
  enabled: boolean,
  run: () => void,
  load: () => Promise<ShortcutService> = liveService,
): Promise<KbShortcut> {
  const none: KbShortcut = { ok: false, unregister: async () => undefined };
  if (!enabled || !accelerator) return none;
  let service: ShortcutService;
  try {
    service = await load();
  } catch {
    return none;
  }
  try {
    if (await service.isRegistered(accelerator)) await service.unregister(accelerator);
    await service.register(accelerator, (e) => {
      if (e.state !== "Released") run();
    });
  } catch (e) {
    return { ...none, error: e instanceof Error ? e.message : String(e) };
  }
  return {
    ok: true,
    unregister: async () => {
      try {
        await service.unregister(accelerator);
      } catch {
        // already gone
      }
    },
  };
}
