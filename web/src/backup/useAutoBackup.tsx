import { useRef, type ReactNode, type RefObject } from "react";
import type { SessionDocument } from "../tabs/session";

export interface AutoBackupOptions {
  ready: boolean;
  sessionDocument(): SessionDocument;
  setStatus(text: string): void;
}

export interface AutoBackup {
  /** Set once a restore wrote its own session: no later save may overwrite it. */
  sessionSaveBlocked: boolean;
  blockedRef: RefObject<boolean>;
  chip: ReactNode;
}

export function useAutoBackup(_options: AutoBackupOptions): AutoBackup {
  const blockedRef = useRef(false);
  return { sessionSaveBlocked: false, blockedRef, chip: null };
}
