import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { mount, type Mounted } from "../ui/testing/render";
import { clearCachedAccount, fetchGoogleAccount, readCachedAccount } from "./googleAccount";
import { cancelGoogleConnect, connectGoogle, connectGoogleIos, disconnectGoogle, isGoogleConfigured, isGoogleConnected } from "./googleClient";
import { GoogleConnectStep } from "./GoogleConnectStep";
import { useGoogleConnection, type GoogleConnection } from "./useGoogleConnection";

const KEY = "velmor.sync.googleAccount";
const ACCOUNT = { email: "a@example.com", name: "A" };

let ipc: FakeIpc | undefined;
let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  ipc = undefined;
  localStorage.clear();
  vi.restoreAllMocks();
});

function refuse(text: string): () => Promise<never> {
  return () => Promise.reject(text);
}

/** A promise whose settling the test decides. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run inside act. */
async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => undefined);
}

describe("googleClient", () => {
  type Answers = Record<string, () => unknown>;
  const flagCases: [string, Answers, () => Promise<boolean>, boolean][] = [
    ["configured true", { google_configured: () => true }, isGoogleConfigured, true],
    ["configured fails", { google_configured: refuse("boom") }, isGoogleConfigured, false],
    ["configured answers something else", { google_configured: () => "yes" }, isGoogleConfigured, false],
    ["connected true", { google_status: () => true }, isGoogleConnected, true],
    ["connected fails", { google_status: refuse("no keyring") }, isGoogleConnected, false],
  ];
  it.each(flagCases)("a flag never fails: %s", async (_name, answers, ask, want) => {
    ipc = installFakeIpc(answers);
    await expect(ask()).resolves.toBe(want);
  });

  it("outside the desktop shell the flags read false", async () => {
    await expect(isGoogleConfigured()).resolves.toBe(false);
    await expect(isGoogleConnected()).resolves.toBe(false);
  });

  it.each([
    ["google_connect", connectGoogle],
    ["google_cancel_connect", cancelGoogleConnect],
    ["google_ios_connect", connectGoogleIos],
  ] as const)("%s rejects with the core's message", async (cmd, run) => {
    ipc = installFakeIpc({ [cmd]: refuse("Sign-in cancelled.") });
    await expect(run()).rejects.toBe("Sign-in cancelled.");
  });

  it("disconnect clears the cached account only once the core has forgotten the connection", async () => {
    localStorage.setItem(KEY, JSON.stringify(ACCOUNT));
    ipc = installFakeIpc({ google_disconnect: refuse("No keyring (Secret Service) is running, so the Google connection cannot be removed.") });
    await expect(disconnectGoogle()).rejects.toMatch(/^No keyring/);
    expect(localStorage.getItem(KEY)).not.toBeNull();
    ipc.remove();
    ipc = installFakeIpc();
    await disconnectGoogle();
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(ipc.callsTo("google_disconnect")).toHaveLength(1);
  });
});

describe("googleAccount", () => {
  it.each([
    ["an account", JSON.stringify(ACCOUNT), ACCOUNT],
    ["no name", '{"email":"a@example.com"}', { email: "a@example.com", name: "" }],
    ["an empty email still counts", '{"email":"","name":"A"}', { email: "", name: "A" }],
    ["bad JSON", "{email", null],
    ["no email", '{"name":"A"}', null],
    ["an email that is not text", '{"email":5}', null],
    ["a list", '["a@example.com"]', null],
    ["nothing", null, null],
  ])("reads %s", (_name, stored, want) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(readCachedAccount()).toEqual(want);
  });

  it("storage that throws reads as no account, and clearing and fetching go on", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readCachedAccount()).toBeNull();
    expect(() => clearCachedAccount()).not.toThrow();
    ipc = installFakeIpc({ google_account: () => ACCOUNT });
    await expect(fetchGoogleAccount()).resolves.toEqual(ACCOUNT);
  });

  it.each([
    ["an account", () => ACCOUNT, ACCOUNT, JSON.stringify(ACCOUNT)],
    ["an empty email", () => ({ email: "", name: "B" }), null, "old"],
    ["no email", () => ({ name: "B" }), null, "old"],
    ["a failure", refuse("Your Google Drive connection has expired."), null, "old"],
  ] as const)("fetch with %s", async (_name, answer, want, cached) => {
    localStorage.setItem(KEY, "old");
    ipc = installFakeIpc({ google_account: answer as never });
    await expect(fetchGoogleAccount()).resolves.toEqual(want);
    expect(localStorage.getItem(KEY)).toBe(cached);
  });
});

/** The connect step as the Sync page shows it, over the hook. */
function Page({ syncError, seen }: { syncError: string | null; seen?: (g: GoogleConnection) => void }) {
  const g = useGoogleConnection(syncError);
  seen?.(g);
  return <GoogleConnectStep google={g} />;
}

const status = () => m!.get('[data-testid="google-status"]').textContent;
const message = () => m!.query('[data-testid="google-message"]')?.textContent ?? "";

describe("the Google state of a page", () => {
  it("answers that arrive after the page went are dropped", async () => {
    const configured = deferred<boolean>();
    const connected = deferred<boolean>();
    ipc = installFakeIpc({ google_configured: () => configured.promise, google_status: () => connected.promise });
    const seen = vi.fn();
    m = mount(<Page syncError={null} seen={seen} />);
    m.unmount();
    m = undefined;
    seen.mockClear();
    const error = vi.spyOn(console, "error");
    configured.resolve(true);
    connected.resolve(true);
    await settle();
    expect(seen).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
    expect(ipc.callsTo("google_account")).toHaveLength(0);
  });

  it("asks again on each sync error and each new message; the account follows connected", async () => {
    localStorage.setItem(KEY, JSON.stringify({ email: "cached@example.com", name: "Cached" }));
    let connected = true;
    const account = deferred<unknown>();
    ipc = installFakeIpc({ google_configured: () => true, google_status: () => connected, google_account: () => account.promise });
    m = mount(<Page syncError={null} />);
    await settle();
    // The cached account shows at once, before Google answers.
    expect(status()).toBe("Connected");
    expect(m.get('[data-testid="google-account"]').textContent).toBe("Syncing with cached@example.com");
    expect(m.get('[data-testid="google-account"]').title).toBe("Cached");
    account.resolve({ email: "", name: "Nobody" });
    await settle();
    expect(m.get('[data-testid="google-account"]').textContent).toBe("Syncing with cached@example.com");

    connected = false;
    m.render(<Page syncError="Your Google Drive connection has expired. Connect Google Drive again in Settings, Sync." />);
    await settle();
    expect(ipc.callsTo("google_status")).toHaveLength(2);
    expect(status()).toBe("Not connected");
    expect(m.query('[data-testid="google-account"]')).toBeNull();
    expect(m.button("Connect…").disabled).toBe(false);
    m.render(<Page syncError="another failure" />);
    await settle();
    expect(ipc.callsTo("google_status")).toHaveLength(3);
    // Only disconnecting clears the cache.
    expect(localStorage.getItem(KEY)).not.toBeNull();
  });

  it("a later answer decides over an earlier one that arrives last", async () => {
    const first = deferred<boolean>();
    const answers = [first.promise, Promise.resolve(false)];
    ipc = installFakeIpc({ google_status: () => answers.shift() });
    m = mount(<Page syncError={null} />);
    m.render(<Page syncError="boom" />);
    await settle();
    first.resolve(true);
    await settle();
    expect(status()).toBe("Not connected");
  });

  it("Connect waits with Cancel, then shows the account; Cancel ends it with the core's text", async () => {
    const signIn = deferred<null>();
    let connected = false;
    ipc = installFakeIpc({
      google_configured: () => true,
      google_status: () => connected,
      google_connect: () => signIn.promise,
      google_cancel_connect: () => {
        signIn.reject("Sign-in cancelled.");
        return null;
      },
      google_account: () => ACCOUNT,
    });
    m = mount(<Page syncError={null} />);
    await settle();
    act(() => m!.button("Connect…").click());
    expect(m.button("Waiting…").disabled).toBe(true);
    expect(message()).toBe("Your browser is opening. Allow access there, then come back here.");
    act(() => m!.button("Cancel").click());
    await settle();
    expect(message()).toBe("Sign-in cancelled.");
    expect(m.button("Connect…").disabled).toBe(false);
    expect(m.query("button") && Array.from(document.querySelectorAll("button")).some((b) => b.textContent === "Cancel")).toBe(false);

    const again = deferred<null>();
    ipc.remove();
    ipc = installFakeIpc({ google_status: () => connected, google_connect: () => again.promise, google_account: () => ACCOUNT });
    act(() => m!.button("Connect…").click());
    connected = true;
    again.resolve(null);
    await settle();
    expect(message()).toBe("Connected to Google Drive ✓");
    expect(status()).toBe("Connected");
    expect(m.get('[data-testid="google-account"]').textContent).toBe("Syncing with a@example.com");
    expect(localStorage.getItem(KEY)).toBe(JSON.stringify(ACCOUNT));
  });

  it("Disconnect shows Disconnected. and forgets the account; a failure shows its message", async () => {
    localStorage.setItem(KEY, JSON.stringify(ACCOUNT));
    let refuse = true;
    ipc = installFakeIpc({
      google_status: () => true,
      google_account: () => ACCOUNT,
      google_disconnect: () => (refuse ? Promise.reject(new Error("The keyring refused.")) : null),
    });
    m = mount(<Page syncError={null} />);
    await settle();
    act(() => m!.button("Disconnect").click());
    await settle();
    expect(message()).toBe("The keyring refused.");
    expect(status()).toBe("Connected");
    refuse = false;
    act(() => m!.button("Disconnect").click());
    await settle();
    expect(message()).toBe("Disconnected.");
    expect(status()).toBe("Not connected");
    expect(m.query('[data-testid="google-account"]')).toBeNull();
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});
