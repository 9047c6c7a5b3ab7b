// The automatic-backup password as the page knows it: the value the field
// shows, what the keyring is known to hold, and the keyring's last complaint.
// One object per window, made by the root's settings hook.

import { AUTO_BACKUP_PASSWORD_KEY, readAutoBackupPassword, writeAutoBackupPassword } from "./credentialStore";

export interface AutoBackupPasswordState {
  /** What the field shows: the stored password, or what the user typed since. */
  value: string;
  /** The keyring's message when it could not be read or written; null once it answered. */
  problem: string | null;
}

export interface AutoBackupPasswordDeps {
  read(): Promise<string>;
  write(password: string): Promise<void>;
  /** Where an older version left the password in the clear. */
  storage: Pick<Storage, "getItem" | "removeItem"> | null;
}

function messageOf(e: unknown): string {
  if (typeof e === "string" && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return "The keyring did not answer.";
}

function defaultStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export class AutoBackupPassword {
  private shown: AutoBackupPasswordState = { value: "", problem: null };
  // What the keyring holds, once a read or a write succeeded. A keyring that
  // could not be read is never overwritten with the "" a failed read left in
  // the field, or a save would erase a password the user still has.
  private known: string | undefined;
  // The newest value waiting to be written; older ones are never written.
  private wanted: string | null = null;
  private pump: Promise<void> | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly deps: AutoBackupPasswordDeps;

  constructor(deps: Partial<AutoBackupPasswordDeps> = {}) {
    this.deps = { read: readAutoBackupPassword, write: writeAutoBackupPassword, storage: defaultStorage(), ...deps };
  }

  state(): AutoBackupPasswordState {
    return this.shown;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private show(next: Partial<AutoBackupPasswordState>): void {
    // Each write's answer comes here; one that changes nothing redraws nothing.
    if ((next.value ?? this.shown.value) === this.shown.value && (next.problem === undefined || next.problem === this.shown.problem)) return;
    this.shown = { ...this.shown, ...next };
    for (const listener of this.listeners) listener();
  }

  /**
   * At start: a password an older version left in local storage moves into
   * the keyring (the key goes only once the keyring gave it back), then the
   * keyring is read.
   */
  async start(): Promise<void> {
    const storage = this.deps.storage;
    let legacy: string | null = null;
    let moveProblem: string | null = null;
    try {
      legacy = storage?.getItem(AUTO_BACKUP_PASSWORD_KEY) ?? null;
    } catch {
      legacy = null;
    }
    if (legacy !== null) {
      try {
        if (legacy !== "") {
          await this.deps.write(legacy);
          if ((await this.deps.read()) !== legacy) throw "The keyring did not keep the password.";
        }
        storage?.removeItem(AUTO_BACKUP_PASSWORD_KEY);
      } catch (e) {
        // The key stays for the next start; the page says why.
        moveProblem = messageOf(e);
        this.show({ problem: moveProblem });
      }
    }
    try {
      const value = await this.deps.read();
      this.known = value;
      // A value typed while the keyring was being read wins.
      if (this.wanted === null && this.pump === null) this.show({ value, problem: moveProblem });
    } catch (e) {
      this.show({ problem: messageOf(e) });
    }
  }

  /** Shows `password` at once and stores it; writes queued meanwhile coalesce to the newest. */
  set(password: string): Promise<void> {
    this.show({ value: password });
    this.wanted = password;
    if (!this.pump) {
      this.pump = this.drain().finally(() => {
        this.pump = null;
      });
    }
    return this.pump;
  }

  private async drain(): Promise<void> {
    while (this.wanted !== null) {
      const next = this.wanted;
      this.wanted = null;
      if (next === this.known) continue;
      if (this.known === undefined && next === "") continue;
      try {
        await this.deps.write(next);
        this.known = next;
        this.show({ problem: null });
      } catch (e) {
        this.show({ problem: messageOf(e) });
      }
    }
  }

  /**
   * The password a backup run seals with, read from the keyring after any
   * pending write: "" when none is kept. Rejects with the keyring's message.
   */
  async current(): Promise<string> {
    while (this.pump) await this.pump;
    return this.deps.read();
  }
}
