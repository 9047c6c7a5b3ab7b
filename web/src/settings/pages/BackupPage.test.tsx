import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../base/testing/deferred";
import type { BackupFileInfo } from "../../platform/commands";
import { DEFAULT_CAPTURE_SETTINGS, type CaptureSettings } from "../../prefs/captureSettings";
import { click, mount, typeInto, until, type Mounted } from "../../ui/testing/render";
import type { SettingsPageContext } from "../settingsPages";
import { BackupPage, EMPTY_PASSWORD_WARNING, type BackupPageProps } from "./BackupPage";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  vi.useRealTimers();
});

const ROW = (name: string, size = 2048): BackupFileInfo => ({ name, size, modifiedMs: 0 });

/** The page with a settings record of its own, as the dialog gives it. */
function page(initial: Partial<CaptureSettings> = {}, props: Partial<BackupPageProps> & { problem?: string | null } = {}) {
  const record = { current: { ...DEFAULT_CAPTURE_SETTINGS, ...initial } };
  const changes: Partial<CaptureSettings>[] = [];
  const calls = {
    onExportConfig: vi.fn(),
    onImportConfig: vi.fn(),
    onRestoreBackup: vi.fn(),
    onChooseBackupFolder: vi.fn(),
    onBackupNow: vi.fn(async () => true),
    onListBackups: vi.fn(async () => [] as BackupFileInfo[]),
    newPassword: vi.fn(async () => "R".repeat(32)),
    copy: vi.fn(async () => undefined),
  };
  function Host() {
    const [settings, setSettings] = useState(record.current);
    const ctx = {
      settings,
      change: (field: keyof CaptureSettings, value: unknown) => {
        changes.push({ [field]: value });
        record.current = { ...record.current, [field]: value };
        setSettings(record.current);
      },
      goTo: () => undefined,
      passwordProblem: props.problem ?? null,
    } as unknown as SettingsPageContext;
    return <BackupPage ctx={ctx} kbFolder="/kb" {...calls} {...props} />;
  }
  m = mount(<Host />);
  const field = (label: string) => m!.get<HTMLInputElement>(`input[aria-label="${label}"]`);
  return { m, calls, changes, record, field };
}

describe("the Backup & Restore page", () => {
  it.each([
    ["0", 1],
    ["120", 90],
    ["2.6", 3],
    // A number field holds "" while its text is no number.
    ["x", 14],
    ["", 14],
  ])("a keep count typed as %s stores %s", (typed, stored) => {
    const p = page({ autoBackupEnabled: true });
    typeInto(p.field("Keep the newest"), typed);
    expect(p.record.current.autoBackupKeep).toBe(stored);
    // Text that is no number stores nothing at all.
    expect(p.changes.length).toBe(stored === 14 ? 0 : 1);
  });

  it("asks for a password while protection is on and the field is empty, and shows the keyring's complaint", async () => {
    const p = page({ autoBackupEnabled: true, autoBackupEncrypt: true }, { problem: "Cannot unlock the keyring" });
    expect(p.m.text()).toContain(EMPTY_PASSWORD_WARNING);
    expect(p.m.get('[role="alert"]').textContent).toBe("Cannot unlock the keyring");
    click(p.m.button("Random"));
    await until(() => p.record.current.autoBackupPassphrase === "R".repeat(32), "the random password stored");
    expect(p.m.text()).not.toContain(EMPTY_PASSWORD_WARNING);
    expect(p.field("Automatic backup password").value).toBe("R".repeat(32));
  });

  it("saves a backup with the choices made, the password only when protection is on", () => {
    const p = page();
    expect(p.m.button("Save backup…").disabled).toBe(false);
    click(p.m.get('[role="radio"][aria-checked="false"]'));
    click(p.m.get<HTMLInputElement>("label input[type=checkbox]").closest("label")!.querySelector("input")!);
    click(p.m.button("Save backup…"));
    expect(p.calls.onExportConfig).toHaveBeenLastCalledWith("settings", undefined, false);
    const protect = Array.from(p.m.container.querySelectorAll("label")).find((l) => l.textContent === "Protect it with a password")!.querySelector("input")!;
    click(protect);
    expect(p.m.button("Save backup…").disabled).toBe(true);
    typeInto(p.field("Backup password"), "pw");
    click(p.m.button("Save backup…"));
    expect(p.calls.onExportConfig).toHaveBeenLastCalledWith("settings", "pw", false);
  });

  it("lists the folder's backups with date, tag and size, and restores the one clicked", async () => {
    const p = page(
      { autoBackupFolder: "/b" },
      { onListBackups: vi.fn(async () => [ROW("velmor-backup-20250102-090507.velmor", 1048576), ROW("velmor-autobackup-20241231-235959.json", 1023)]) },
    );
    await until(() => p.m.query(".backup-row"), "the rows");
    const rows = Array.from(p.m.container.querySelectorAll(".backup-row")).map((r) => r.textContent);
    expect(rows).toEqual(["2025-01-02 09:05password1.0 MBRestore…", "2024-12-31 23:59older kind1 KBRestore…"]);
    click(p.m.container.querySelectorAll<HTMLButtonElement>(".backup-row button")[1]);
    expect(p.calls.onRestoreBackup).toHaveBeenCalledWith("velmor-autobackup-20241231-235959.json");
  });

  it("shows only the newest list: \"Back up now\" asks at 600 ms and again when the run ends", async () => {
    vi.useFakeTimers();
    const answers: ReturnType<typeof deferred<BackupFileInfo[]>>[] = [];
    const list = vi.fn(() => {
      const d = deferred<BackupFileInfo[]>();
      answers.push(d);
      return d.promise;
    });
    const run = deferred<boolean>();
    const p = page({ autoBackupEnabled: true, autoBackupFolder: "/b" }, { onListBackups: list, onBackupNow: vi.fn(() => run.promise) });
    expect(list).toHaveBeenCalledTimes(1);
    click(p.m.button("Back up now"));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(list).toHaveBeenCalledTimes(2);
    run.resolve(true);
    await until(() => list.mock.calls.length === 3, "the list asked again after the run");
    // The answers arrive out of order: only the newest request's counts.
    answers[2].resolve([ROW("velmor-backup-20250102-090507.zip")]);
    await until(() => p.m.query(".backup-row"), "the newest rows");
    answers[1].resolve([ROW("velmor-backup-20250101-000000.zip"), ROW("velmor-backup-20241231-000000.zip")]);
    answers[0].resolve([]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(Array.from(p.m.container.querySelectorAll(".backup-date")).map((d) => d.textContent)).toEqual(["2025-01-02 09:05"]);
  });

  it("says there are no backups in a folder without any, and shows no list without a folder", async () => {
    const p = page({ autoBackupFolder: "/b" });
    await until(() => p.m.text().includes("No backups yet."), "the empty list");
    p.m.unmount();
    const q = page({ autoBackupEnabled: true });
    expect(q.m.text()).not.toContain("No backups yet.");
    expect(q.m.text()).toContain("Choose a folder. Nothing is backed up until you do.");
    expect(q.calls.onListBackups).not.toHaveBeenCalled();
  });
});
