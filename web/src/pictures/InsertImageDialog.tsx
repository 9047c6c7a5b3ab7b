import { useEffect, useRef, useState } from "react";
import { Modal } from "../ui/Modal";
import "./pictures.css";

export interface InsertImageDialogProps {
  /** Asks the root for a picture; answers the source to use, or null. */
  onBrowse(): Promise<string | null>;
  onInsert(alt: string, source: string): void;
  onCancel(): void;
}

/** The alt text a browsed picture suggests: its file name without the extension. */
export function altFromSource(source: string): string {
  const last = source.slice(source.lastIndexOf("/") + 1);
  const dot = last.lastIndexOf(".");
  return dot > 0 ? last.slice(0, dot) : last;
}

/** "Insert image": an alt text and a source, typed or browsed for. */
export function InsertImageDialog({ onBrowse, onInsert, onCancel }: InsertImageDialogProps) {
  const [alt, setAlt] = useState("");
  const [source, setSource] = useState("image.png");
  const [browsing, setBrowsing] = useState(false);
  const altRef = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(() => {
    altRef.current?.focus();
    return () => {
      live.current = false;
    };
  }, []);
  const blank = !source.trim();
  const insert = () => {
    if (!blank) onInsert(alt.trim(), source.trim());
  };
  const browse = async () => {
    setBrowsing(true);
    try {
      const answer = await onBrowse();
      if (!live.current || !answer) return;
      setSource(answer);
      if (!alt.trim() && !/^data:/i.test(answer)) setAlt(altFromSource(answer));
    } finally {
      if (live.current) setBrowsing(false);
    }
  };

  return (
    <Modal label="Insert image" className="prompt-modal insert-image-dialog" as="form" onClose={onCancel} onSubmit={insert}>
      <h2>Insert image</h2>
      <label>
        Alt text
        <input ref={altRef} value={alt} placeholder="description" onChange={(e) => setAlt(e.target.value)} />
      </label>
      <label>
        Source
        <span className="insert-image-source">
          <input value={source} placeholder="image.png or https://…" onChange={(e) => setSource(e.target.value)} />
          <button type="button" disabled={browsing} onClick={() => void browse()}>
            {browsing ? "…" : "Browse…"}
          </button>
        </span>
      </label>
      <p className="insert-image-hint">
        Local images must sit in the document's folder (others are copied into <code>./assets/</code>). Web URLs (<code>https://</code>) are
        allowed.
      </p>
      <div className="prompt-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="primary" disabled={blank}>
          Insert
        </button>
      </div>
    </Modal>
  );
}
