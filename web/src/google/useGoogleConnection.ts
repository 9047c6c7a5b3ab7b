// The Google state of a settings page that offers Drive: asked when the page
// opens, asked again after each failed sync (a refused refresh has already
// forgotten the connection), and the connect, cancel and disconnect actions
// with their messages. Answers that come after the page went are dropped.

import { useCallback, useEffect, useRef, useState } from "react";
import type { GoogleAccount } from "./googleAccount";
import { useGoogleAccount } from "./useGoogleAccount";
import { cancelGoogleConnect, connectGoogle, disconnectGoogle, isGoogleConfigured, isGoogleConnected } from "./googleClient";

export const CONNECT_WAITING = "Your browser is opening. Allow access there, then come back here.";
export const CONNECTED = "Connected to Google Drive ✓";
export const DISCONNECTED = "Disconnected.";

export interface GoogleConnection {
  configured: boolean;
  connected: boolean;
  busy: boolean;
  message: string;
  account: GoogleAccount | null;
  connect(): Promise<void>;
  cancel(): void;
  disconnect(): Promise<void>;
}

export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

/**
 * `syncError`: the sync status's message while it is an error, else null;
 * each new one asks whether the connection is still there.
 */
export function useGoogleConnection(syncError: string | null): GoogleConnection {
  const [configured, setConfigured] = useState(false);
  const [connected, setConnected] = useState(false);
  const account = useGoogleAccount(connected);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void isGoogleConfigured().then((v) => live.current && setConfigured(v));
    return () => {
      live.current = false;
    };
  }, []);

  // The first ask, and one after every failed run; the latest ask decides.
  const asked = useRef(0);
  useEffect(() => {
    const n = ++asked.current;
    void isGoogleConnected().then((v) => {
      if (live.current && n === asked.current) setConnected(v);
    });
  }, [syncError]);


  const connect = useCallback(async () => {
    setBusy(true);
    setMessage(CONNECT_WAITING);
    try {
      await connectGoogle();
      const now = await isGoogleConnected();
      if (!live.current) return;
      asked.current++;
      setConnected(now);
      setMessage(CONNECTED);
    } catch (e) {
      if (live.current) setMessage(messageOf(e));
    } finally {
      if (live.current) setBusy(false);
    }
  }, []);

  const cancel = useCallback(() => {
    void cancelGoogleConnect().catch(() => undefined);
  }, []);

  const disconnect = useCallback(async () => {
    try {
      await disconnectGoogle();
      if (!live.current) return;
      asked.current++;
      setConnected(false);
      setMessage(DISCONNECTED);
    } catch (e) {
      if (live.current) setMessage(messageOf(e));
    }
  }, []);

  return { configured, connected, busy, message, account, connect, cancel, disconnect };
}
