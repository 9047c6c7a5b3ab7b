// Where the page starts its search worker; a module of its own so tests can stand in for it.

export function spawnKbSearchWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./kbSearchWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
}
