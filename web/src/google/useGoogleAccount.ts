import { useEffect, useRef, useState } from "react";
import { fetchGoogleAccount, readCachedAccount, type GoogleAccount } from "./googleAccount";

/**
 * The account a connection speaks for: the cached one at once, asked again
 * each time the connection comes, forgotten when it goes. An answer that
 * arrives after the connection changed again is dropped.
 */
export function useGoogleAccount(connected: boolean): GoogleAccount | null {
  const [account, setAccount] = useState<GoogleAccount | null>(readCachedAccount);
  const wasConnected = useRef(false);
  useEffect(() => {
    let current = true;
    if (connected) {
      void fetchGoogleAccount().then((a) => {
        if (current && a) setAccount(a);
      });
    } else if (wasConnected.current) {
      setAccount(null);
    }
    wasConnected.current = connected;
    return () => {
      current = false;
    };
  }, [connected]);
  return account;
}
