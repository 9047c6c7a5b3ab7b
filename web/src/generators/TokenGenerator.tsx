import { useCallback, useEffect, useState } from "react";
import { IconChevronDown, IconKey, IconRefresh } from "@tabler/icons-react";
import { useDismiss } from "../ui/useDismiss";
import { TOKEN_KINDS, generateToken, loadTokenPrefs, passwordSets, saveTokenPrefs, strengthLabel, tokenEntropyBits, type TokenPrefs } from "./tokens";
import { useInsideWindow } from "../ui/insideWindow";

export interface TokenGeneratorProps {
  onGenerate(text: string): void;
}

const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

function sampleOf(prefs: TokenPrefs): string {
  try {
    return generateToken(prefs);
  } catch {
    return "";
  }
}

const CHECKS: readonly [keyof TokenPrefs, string][] = [
  ["lower", "a-z"],
  ["upper", "A-Z"],
  ["digits", "0-9"],
  ["symbols", "!@#"],
  ["excludeAmbiguous", "Avoid look-alikes (0 O 1 l I)"],
];

/** The generator button of the document toolbars, with its options popover. */
export function TokenGenerator({ onGenerate }: TokenGeneratorProps) {
  const [prefs, setPrefs] = useState(loadTokenPrefs);
  const [open, setOpen] = useState(false);
  const [sample, setSample] = useState("");
  const close = useCallback(() => setOpen(false), []);
  const inside = useInsideWindow<HTMLDivElement>();
  useDismiss(open, ".tb-token", close);
  const noSet = prefs.kind === "password" && passwordSets(prefs).length === 0;

  useEffect(() => {
    if (open) setSample(sampleOf(prefs));
  }, [open, prefs]);

  const change = (next: Partial<TokenPrefs>) => {
    const merged = { ...prefs, ...next };
    setPrefs(merged);
    saveTokenPrefs(merged);
  };
  const generate = () => {
    if (noSet) return;
    onGenerate(generateToken(prefs));
  };
  const bits = tokenEntropyBits(prefs);
  const strength = strengthLabel(bits);
  const shownLength = Number.isFinite(prefs.length) ? prefs.length : "";

  return (
    <div className="tb-group tb-token">
      <button type="button" className="tb-button" title="Generate password / token (Ctrl+Shift+G)" aria-label="Generate password or token" onMouseDown={keepFocus} onClick={generate}>
        <IconKey size={17} stroke={2} />
      </button>
      <button
        type="button"
        className="tb-button tb-token-arrow"
        title="Generator options"
        aria-label="Generator options"
        aria-haspopup="dialog"
        aria-expanded={open}
        onMouseDown={keepFocus}
        onClick={() => setOpen((o) => !o)}
      >
        <IconChevronDown size={11} stroke={2} />
      </button>
      {open && (
        <div ref={inside} className="tb-popover token-popover" role="dialog" aria-label="Password generator">
          <div className="token-kinds">
            {TOKEN_KINDS.map((k) => (
              <button
                key={k.key}
                type="button"
                className={`token-kind${prefs.kind === k.key ? " is-active" : ""}`}
                aria-pressed={prefs.kind === k.key}
                onMouseDown={keepFocus}
                onClick={() => change({ kind: k.key })}
              >
                {k.label}
              </button>
            ))}
          </div>
          {prefs.kind !== "uuid" && (
            <label className="token-row">
              Length
              <input
                type="range"
                min={4}
                max={64}
                value={Math.min(64, Number.isFinite(prefs.length) ? prefs.length : 32)}
                onChange={(e) => change({ length: Number(e.target.value) })}
              />
              <input
                type="number"
                min={4}
                max={256}
                aria-label="Length"
                value={shownLength}
                onChange={(e) => change({ length: e.target.value === "" ? Number.NaN : Number(e.target.value) })}
              />
            </label>
          )}
          {prefs.kind === "password" && (
            <div className="token-checks">
              {CHECKS.map(([key, label]) => (
                <label key={key}>
                  <input type="checkbox" checked={prefs[key] as boolean} onChange={(e) => change({ [key]: e.target.checked })} /> {label}
                </label>
              ))}
            </div>
          )}
          <div className="token-preview">
            <code data-testid="token-sample">{noSet ? "Select at least one set" : sample}</code>
            <button
              type="button"
              className="tb-button"
              title="Regenerate sample"
              aria-label="Regenerate sample"
              disabled={noSet}
              onMouseDown={keepFocus}
              onClick={() => setSample(sampleOf(prefs))}
            >
              <IconRefresh size={15} stroke={2} />
            </button>
          </div>
          <div className="token-foot">
            <span className={`token-strength s-${strength}`}>{noSet ? "Choose at least one set" : `≈ ${Math.round(bits)} bits · ${strength}`}</span>
            <button
              type="button"
              className="token-insert"
              disabled={noSet}
              onMouseDown={keepFocus}
              onClick={() => {
                setOpen(false);
                onGenerate(generateToken(prefs));
              }}
            >
              Insert &amp; copy
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
