import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AutoBackupPassword } from "../prefs/autoBackupPassword";
import { mount, typeInto, until, type Mounted } from "../ui/testing/render";
import { BackupPage } from "./pages/BackupPage";
import { defaultSettingsPages, withPage } from "./settingsPages";
import { useSettings } from "./useSettings";

let m: Mounted | undefined;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("velmor.autobackup.enabled", "true");
  localStorage.setItem("velmor.autobackup.encrypt", "true");
});

afterEach(() => {
  m?.unmount();
  m = undefined;
});

const pages = withPage(defaultSettingsPages(), {
  id: "backup",
  category: "backup",
  render: (ctx) => (
    <BackupPage
      ctx={ctx}
      kbFolder=""
      onExportConfig={() => undefined}
      onImportConfig={() => undefined}
      onRestoreBackup={() => undefined}
      onChooseBackupFolder={() => undefined}
      onBackupNow={() => undefined}
      onListBackups={async () => []}
      newPassword={async () => "R".repeat(32)}
    />
  ),
});

describe("the settings record", () => {
  // The hook sits in the window's root: a field that redrew the root on each
  // key would redraw every pane of the window per key.
  it("a key typed into a settings field redraws the dialog and stores the value, not the window behind it", async () => {
    const keyring = { held: "old", writes: [] as string[] };
    const password = new AutoBackupPassword({
      read: async () => keyring.held,
      write: async (p) => {
        keyring.writes.push(p);
        keyring.held = p;
      },
      storage: null,
    });
    let rootRenders = 0;
    let open = () => undefined as void;
    function Root() {
      rootRenders++;
      const settings = useSettings({ existingUser: true, version: async () => "1.0.0", password, pages });
      useEffect(() => void (open = settings.openSettings), [settings.openSettings]);
      return <>{settings.dialogs}</>;
    }
    m = mount(<Root />);
    act(() => open());
    const nav = await until(() => Array.from(m!.container.querySelectorAll<HTMLButtonElement>(".settings-nav button")).find((b) => b.textContent === "Backup & Restore"));
    act(() => nav.click());
    const field = await until(() => m!.query<HTMLInputElement>('input[aria-label="Automatic backup password"]'));
    await until(() => field.value === "old", "the keyring's password in the field");
    const before = rootRenders;

    for (const typed of ["n", "ne", "new"]) typeInto(field, typed);
    expect(field.value).toBe("new");
    await until(() => keyring.held === "new", "the keyring holding the typed password");
    typeInto(m.get<HTMLInputElement>('input[aria-label="Keep the newest"]'), "12");
    expect(localStorage.getItem("velmor.autobackup.keep")).toBe("12");
    expect(rootRenders).toBe(before);
  });
});
