import { useEffect, useRef, useState } from "react";
import { Modal } from "../ui/Modal";
import { parseAmount, parsePromptPayTarget, PROMPTPAY_KIND_LABELS, qrAlt, qrPayload, type QrContent } from "./qrContent";
import { loadQrPrefs, saveQrPrefs, type QrPrefs } from "./qrPrefs";
import { effectiveQrWidth, QR_SIZES, renderQrDataUrl, type QrEcc, type QrSize } from "./qrRender";
import "./qr.css";

export interface QrDialogProps {
  onInsert?: (content: QrContent) => void;
  onCopy(content: QrContent): void;
  onCancel(): void;
}

export const NOT_A_PROMPTPAY_NUMBER = "Enter a 10-digit mobile number, a 13-digit ID number or a 15-digit e-Wallet ID";

const SIZES: { size: QrSize; label: string }[] = [
  { size: "small", label: "Small" },
  { size: "medium", label: "Medium" },
  { size: "large", label: "Large" },
];

const LEVELS: { ecc: QrEcc; label: string }[] = [
  { ecc: "L", label: "L: lowest (fewest dots)" },
  { ecc: "M", label: "M: normal" },
  { ecc: "Q", label: "Q: high" },
  { ecc: "H", label: "H: highest (most dots)" },
];

/** "174px, about 4.6 cm when printed": one decimal below 10 cm, whole numbers from there. */
export function measureLine(width: number, preset: number): string {
  const cm = (width / 96) * 2.54;
  const shown = cm < 10 ? cm.toFixed(1) : String(Math.round(cm));
  const grown = width > preset ? " (made bigger automatically to fit this much data, so it still scans)" : "";
  return `${width}px, about ${shown} cm when printed${grown}`;
}

/** The dialog's content and its error from the fields as typed. */
export function dialogContent(tab: QrPrefs["tab"], text: string, target: string, amount: string): { content: QrContent | null; error: string | null } {
  if (tab === "text") return { content: text.trim() ? { kind: "text", text } : null, error: null };
  if (!target.trim()) return { content: null, error: null };
  if (!parsePromptPayTarget(target)) return { content: null, error: NOT_A_PROMPTPAY_NUMBER };
  const value = parseAmount(amount);
  return { content: value === undefined ? { kind: "promptpay", target } : { kind: "promptpay", target, amount: value }, error: null };
}

/** Makes a QR code from a text or a PromptPay id, previews it, and hands it on to insert or copy. */
export function QrDialog({ onInsert, onCopy, onCancel }: QrDialogProps) {
  const [prefs, setPrefs] = useState<QrPrefs>(() => loadQrPrefs());
  const [text, setText] = useState("");
  const [target, setTarget] = useState(prefs.promptPayTarget);
  const [amount, setAmount] = useState("");
  const [preview, setPreview] = useState<{ url: string; width: number } | null>(null);
  const [renderError, setRenderError] = useState<string | null>(null);
  const mainField = useRef<HTMLInputElement | null>(null);

  const { content, error: contentError } = dialogContent(prefs.tab, text, target, amount);
  const error = contentError ?? renderError;
  const contentKey = content ? JSON.stringify(content) : "";

  const change = (next: Partial<QrPrefs>) =>
    setPrefs((p) => {
      const merged = { ...p, ...next };
      saveQrPrefs(merged);
      return merged;
    });

  useEffect(() => mainField.current?.focus(), [prefs.tab]);

  // A newer change makes an older, late drawing count for nothing.
  useEffect(() => {
    let current = true;
    setRenderError(null);
    if (!content) {
      setPreview(null);
      return;
    }
    const options = { size: prefs.size, ecc: prefs.ecc };
    void (async () => {
      try {
        const payload = qrPayload(content);
        const [url, width] = await Promise.all([renderQrDataUrl(payload, options), effectiveQrWidth(payload, options)]);
        if (current) setPreview({ url, width });
      } catch (e) {
        if (!current) return;
        setPreview(null);
        setRenderError(e instanceof Error ? e.message : String(e));
      }
    })();
    return () => {
      current = false;
    };
  }, [contentKey, prefs.size, prefs.ecc]);

  const submit = () => {
    if (!content) return;
    if (prefs.tab === "promptpay") change({ promptPayTarget: target });
    if (onInsert) onInsert(content);
    else onCopy(content);
  };

  const parsed = prefs.tab === "promptpay" ? parsePromptPayTarget(target) : null;

  return (
    <Modal label="Create a QR code" className="prompt-modal qr-dialog" as="form" onClose={onCancel} onSubmit={submit}>
      <h2>Create a QR code</h2>
      <div role="tablist" className="qr-tabs">
        {(
          [
            ["text", "Text or link"],
            ["promptpay", "PromptPay"],
          ] as const
        ).map(([tab, label]) => (
          <button key={tab} type="button" role="tab" aria-selected={prefs.tab === tab} onClick={() => change({ tab })}>
            {label}
          </button>
        ))}
      </div>
      {prefs.tab === "text" ? (
        <label className="qr-field">
          Text or URL
          <input ref={mainField} value={text} placeholder="https://example.com" onChange={(e) => setText(e.target.value)} />
        </label>
      ) : (
        <>
          <label className="qr-field">
            {`PromptPay number${parsed ? ` (${PROMPTPAY_KIND_LABELS[parsed.kind]})` : ""}`}
            <input ref={mainField} value={target} placeholder="089-999-9999" inputMode="tel" onChange={(e) => setTarget(e.target.value)} />
          </label>
          <label className="qr-field">
            Amount in baht (optional, the payer can type it instead)
            <input value={amount} placeholder="e.g. 1250.00" inputMode="decimal" onChange={(e) => setAmount(e.target.value)} />
          </label>
        </>
      )}
      <div className="qr-preview" aria-live="polite">
        {preview && content ? (
          <img src={preview.url} alt={qrAlt(content)} data-testid="qr-preview" />
        ) : (
          <span>{error ?? "Fill in the details to see a preview"}</span>
        )}
      </div>
      {preview && <p className="qr-measure">{measureLine(preview.width, QR_SIZES[prefs.size])}</p>}
      {error && (
        <p className="qr-error" role="alert">
          {error}
        </p>
      )}
      <div className="qr-row" role="group" aria-label="Size">
        <span>Size</span>
        {SIZES.map(({ size, label }) => (
          <button key={size} type="button" aria-pressed={prefs.size === size} onClick={() => change({ size })}>
            {label} <small>{QR_SIZES[size]}px</small>
          </button>
        ))}
      </div>
      <label className="qr-row">
        Error correction
        <select value={prefs.ecc} onChange={(e) => change({ ecc: e.target.value as QrEcc })}>
          {LEVELS.map(({ ecc, label }) => (
            <option key={ecc} value={ecc}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {prefs.ecc === "H" && <p className="qr-hint">Level H packs the dots closer together, so a small print can be hard to scan.</p>}
      <div className="prompt-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" disabled={!content} onClick={() => content && onCopy(content)}>
          Copy image
        </button>
        {onInsert && (
          <button type="submit" className="primary" disabled={!content}>
            Insert into note
          </button>
        )}
      </div>
    </Modal>
  );
}
