import { useEffect, useRef, useState } from "react";
import { copyText as systemCopy } from "./copyText";

export interface ErrorBoxProps {
  message: string;
  onClose(): void;
  copy?: (text: string) => Promise<void>;
}

const COPIED_MS = 1500;

/** A failure the user can copy word for word and send back. */
export function ErrorBox({ message, onClose, copy = systemCopy }: ErrorBoxProps) {
  const [copied, setCopied] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => area.current?.select(), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  return (
    <div className="prompt-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="prompt-modal error-box" role="dialog" aria-modal="true" aria-label="Export failed">
        <button type="button" className="settings-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <div className="prompt-label">Export failed</div>
        <p className="prompt-detail">Copy this and send it back so the issue can be fixed:</p>
        <textarea ref={area} readOnly rows={6} value={message} />
        <div className="prompt-buttons">
          <button
            type="button"
            className="primary"
            onClick={() =>
              void copy(message).then(
                () => setCopied(true),
                () => area.current?.select(),
              )
            }
          >
            {copied ? "Copied ✓" : "Copy error"}
          </button>
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
