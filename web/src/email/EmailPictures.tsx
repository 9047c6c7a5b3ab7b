import { useId, useState } from "react";
import { useActions, useKeyScope } from "../ui/actions";

export interface PictureItem {
  title: string;
  /** A data URL: attachment pictures never load from anywhere else. */
  src: string;
}

/**
 * A plain look at a message's pictures, one at a time. It stands in until the
 * program's picture viewer can take data URLs; its props are that viewer's.
 */
export function EmailPictures({ items, start, onClose }: { items: PictureItem[]; start: number; onClose: () => void }) {
  const [index, setIndex] = useState(start);
  // It covers the whole window: its keys are its own while it shows.
  const scope = `email-pictures:${useId()}`;
  useKeyScope(scope);
  useActions(scope, [
    { id: "pictures.close", keys: ["Escape"], run: () => onClose() },
    { id: "pictures.next", keys: ["ArrowRight"], run: () => setIndex((i) => Math.min(items.length - 1, i + 1)) },
    { id: "pictures.previous", keys: ["ArrowLeft"], run: () => setIndex((i) => Math.max(0, i - 1)) },
  ]);
  const item = items[index];
  if (!item) return null;
  return (
    <div className="email-pictures" role="dialog" aria-modal="true" aria-label={item.title} data-testid="email-pictures">
      <div className="email-pictures-bar">
        <span>{item.title}</span>
        {items.length > 1 && <span>{`${index + 1} / ${items.length}`}</span>}
        <button type="button" disabled={index === 0} onClick={() => setIndex(index - 1)}>
          Previous
        </button>
        <button type="button" disabled={index === items.length - 1} onClick={() => setIndex(index + 1)}>
          Next
        </button>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
      <img src={item.src} alt={item.title} />
    </div>
  );
}
