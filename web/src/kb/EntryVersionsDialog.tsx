import { useEffect, useMemo, useState } from "react";
import { folderOf } from "../base/paths";
import { Modal } from "../ui/Modal";
import { kbFileName, newUlid, parseKbEntry, serializeKbEntry } from "./kbEntries";
import { formatVersionTime } from "./kbSidebarModel";
import { diffLines, parseConflictTag, type VersionGroup } from "./kbVersions";

export interface EntryVersionsDialogProps {
  group: VersionGroup;
  readText(path: string): Promise<string>;
  /**
   * Writes the main entry. `expect` is the text this dialog showed: a version
   * that sync brought in meanwhile is kept as a copy instead of overwritten.
   */
  writeText(path: string, text: string, expect: string): Promise<void>;
  removeFile(path: string): Promise<void>;
  createFile(folder: string, fileName: string, text: string): Promise<void>;
  onChanged(): void;
  onClose(): void;
}

export function EntryVersionsDialog(p: EntryVersionsDialogProps) {
  const [index, setIndex] = useState(0);
  const [texts, setTexts] = useState<{ main: string; other: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const copy = p.group.others[index];
  const main = p.group.main;

  useEffect(() => {
    if (!copy) return;
    let live = true;
    setTexts(null);
    setError("");
    Promise.all([p.readText(main.path), p.readText(copy.path)]).then(
      ([m, o]) => live && setTexts({ main: m, other: o }),
      (e) => live && setError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [main.path, copy?.path]);

  // Once per pair of texts, not on every render the buttons cause.
  const diff = useMemo(() => (texts ? diffLines(texts.main, texts.other) : null), [texts]);

  if (!copy) return null;
  const tag = parseConflictTag(copy.conflictTag);
  const label = copy.conflictTag ? `From ${tag.device}${tag.when ? `, ${formatVersionTime(tag.when)}` : ""}` : copy.filename;
  const count = p.group.others.length;

  const act = async (work: () => Promise<void>) => {
    setError("");
    setBusy(true);
    try {
      await work();
      p.onChanged();
      if (index + 1 < count) setIndex(index + 1);
      else p.onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal labelledBy="kb-versions-heading" className="prompt-modal kb-versions" onClose={p.onClose}>
      <h2 id="kb-versions-heading">Two versions of “{main.title || main.filename}”</h2>
      <p>
        This entry was changed on two devices before they synced, so both versions were kept. Choose which one to keep.
        {count > 1 && ` Version ${index + 1} of ${count}.`}
      </p>
      <p className="kb-legend">
        <span className="this">− Only in this version</span> <span className="other">+ Only in the other version ({label})</span>
      </p>
      <div className="kb-compare" data-testid="kb-compare">
        {!texts && !error ? (
          <p>Loading…</p>
        ) : texts && diff && diff.every((l) => l.kind === "same") ? (
          <p>The two versions have the same text.</p>
        ) : texts && diff ? (
          <pre className="kb-diff">
            {diff.map((l, i) => (
              <div key={i} className={`kb-diff-${l.kind}`}>
                {`${l.kind === "this" ? "−" : l.kind === "other" ? "+" : " "} ${l.text || " "}`}
              </div>
            ))}
          </pre>
        ) : texts ? (
          <div className="kb-whole">
            <h3>This version</h3>
            <pre>{texts.main}</pre>
            <h3>The other version</h3>
            <pre>{texts.other}</pre>
          </div>
        ) : null}
      </div>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <div className="prompt-buttons">
        <button type="button" className="primary" disabled={busy || !texts} onClick={() => void act(() => p.removeFile(copy.path))}>
          Keep this version
        </button>
        <button
          type="button"
          disabled={busy || !texts}
          onClick={() =>
            void act(async () => {
              await p.writeText(main.path, texts!.other, texts!.main);
              await p.removeFile(copy.path);
            })
          }
        >
          Keep the other version
        </button>
        <button
          type="button"
          title="The other version becomes an entry of its own"
          disabled={busy || !texts}
          onClick={() =>
            void act(async () => {
              const entry = parseKbEntry(texts!.other, copy.title, new Date());
              const id = newUlid();
              await p.createFile(folderOf(copy.path), kbFileName(id), serializeKbEntry({ ...entry.meta, id, schema: 2 }, entry.body));
              await p.removeFile(copy.path);
            })
          }
        >
          Keep both
        </button>
        <button type="button" disabled={busy} onClick={p.onClose}>
          Decide later
        </button>
      </div>
    </Modal>
  );
}
