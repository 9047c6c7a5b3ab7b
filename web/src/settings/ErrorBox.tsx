import { useEffect, useRef, useState } from "react";
import { Modal } from "../ui/Modal";
import { copyText as systemCopy } from "./copyText";
import "./settings.css";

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
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  return (
    <Modal label="Export failed" className="prompt-modal error-box" onClose={onClose}>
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
    </Modal>
  );
}
