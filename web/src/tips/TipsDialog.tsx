import { useEffect, useMemo, useRef, useState } from "react";
import { userAgentNamesMac } from "../platform/platformInfo";
import { Modal } from "../ui/Modal";
import { buildTips, keyLabels } from "./tips";
import "./tips.css";

export interface TipsDialogProps {
  /** The tip to start on; the first one when empty or unknown. */
  startId: string;
  onClose(): void;
}

/** The illustrated tour: one tip at a time, wrapping around at either end. */
export function TipsDialog({ startId, onClose }: TipsDialogProps) {
  const tips = useMemo(() => buildTips(keyLabels(userAgentNamesMac())), []);
  const [index, setIndex] = useState(() => Math.max(0, tips.findIndex((t) => t.id === startId)));
  const step = (by: number) => setIndex((i) => (i + by + tips.length) % tips.length);

  // A modal takes the focus from the editor behind it, so the arrows turn tips instead of moving its caret.
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => dialogRef.current?.focus(), []);

  const tip = tips[index];
  const TipIcon = tip.icon;
  return (
    <Modal
      label="Tips"
      backdropClassName="tips-backdrop"
      className="tips-dialog"
      boxRef={dialogRef}
      tabIndex={-1}
      onClose={onClose}
      // Taken before the page sees them, so the editor behind the modal never moves its caret with them.
      actions={[
        { id: "tips.next", keys: ["ArrowRight"], run: () => step(1) },
        { id: "tips.previous", keys: ["ArrowLeft"], run: () => step(-1) },
      ]}
    >
      <button type="button" className="tips-close" aria-label="Close" onClick={onClose}>
        ×
      </button>
      <nav className="tips-list">
        <h2>Tips</h2>
        <ul aria-label="All tips">
          {tips.map((t, i) => {
            const ItemIcon = t.icon;
            return (
              <li key={t.id}>
                <button type="button" className={i === index ? "current" : undefined} aria-current={i === index ? "true" : undefined} onClick={() => setIndex(i)}>
                  <ItemIcon size={16} stroke={1.75} aria-hidden />
                  <span>{t.title}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      <section className="tips-current" data-tip={tip.id}>
        <div className="tips-picture">
          {tip.image ? <img src={tip.image} alt={tip.imageAlt} /> : <TipIcon className="tips-picture-icon" size={96} stroke={1.25} aria-hidden />}
        </div>
        <h3>{tip.title}</h3>
        {tip.body.map((p) => (
          <p key={p}>{p}</p>
        ))}
        {tip.keys && (
          <div className="tips-keys" aria-label={`Shortcut: ${tip.keys.join(" ")}`} role="group">
            {tip.keys.map((k) => (
              <kbd key={k}>{k}</kbd>
            ))}
          </div>
        )}
        <footer className="tips-footer">
          <span className="tips-count">
            {index + 1} of {tips.length}
          </span>
          <button type="button" onClick={() => step(-1)}>
            Back
          </button>
          <button type="button" className="primary" onClick={() => step(1)}>
            Next
          </button>
        </footer>
      </section>
    </Modal>
  );
}
