import { useEffect, useRef, useState } from "react";
import { Modal } from "../ui/Modal";
import { attachPromptHost, type PendingPrompt } from "./promptHost";
import "./prompts.css";

/**
 * The one modal through which the program asks its questions. A request
 * that arrives while another shows takes its place; the one replaced is
 * answered as cancelled, so its caller never waits for ever.
 */
export function PromptHost() {
  const [shown, setShown] = useState<{ pending: PendingPrompt; key: number } | null>(null);
  const pendingRef = useRef<PendingPrompt | null>(null);
  const keyRef = useRef(0);

  useEffect(() => {
    const detach = attachPromptHost((next) => {
      pendingRef.current?.cancel();
      pendingRef.current = next;
      keyRef.current += 1;
      setShown({ pending: next, key: keyRef.current });
    });
    return () => {
      detach();
      // A host going away leaves nobody to answer: its question is cancelled.
      pendingRef.current?.cancel();
      pendingRef.current = null;
    };
  }, []);

  if (!shown) return null;
  const { pending } = shown;
  const finish = (done: (p: PendingPrompt) => void) => {
    if (pendingRef.current !== pending) return;
    pendingRef.current = null;
    done(pending);
    setShown(null);
  };
  // A fresh form per request, so nothing typed for one shows in the next.
  return <PromptModal key={shown.key} pending={pending} finish={finish} />;
}

function PromptModal({ pending, finish }: { pending: PendingPrompt; finish(done: (p: PendingPrompt) => void): void }) {
  const { request } = pending;
  const [text, setText] = useState(request.kind === "prompt" ? (request.value ?? "") : "");
  const [ticked, setTicked] = useState<string[]>(() =>
    request.kind === "choose" ? request.items.filter((i) => i.checked).map((i) => i.id) : [],
  );
  const input = useRef<HTMLInputElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);

  const cancel = () => finish((p) => p.cancel());

  useEffect(() => {
    if (request.kind === "prompt") {
      input.current?.focus();
      input.current?.select();
    } else {
      confirmButton.current?.focus();
    }
  }, [request]);

  const blocked = (request.kind === "prompt" && text.trim() === "") || (request.kind === "choose" && ticked.length === 0);

  const submit = () => {
    if (blocked) return;
    finish((p) => p.answer(request.kind === "prompt" ? text : request.kind === "confirm" ? true : ticked));
  };

  const label = request.confirmLabel ?? (request.kind === "prompt" ? "OK" : "Confirm");
  const danger = request.kind === "confirm" && request.danger;

  return (
    <Modal label={request.title} as="form" onSubmit={submit} onClose={cancel} testId="prompt-backdrop">
      <div className="prompt-label">{request.title}</div>
      {request.detail && <div className="prompt-detail">{request.detail}</div>}
      {request.kind === "prompt" && (
        <input
          id="velmor-prompt-input"
          ref={input}
          type={request.password ? "password" : "text"}
          value={text}
          spellCheck={false}
          autoComplete={request.password ? "current-password" : "off"}
          onChange={(e) => setText(e.target.value)}
        />
      )}
      {request.kind === "choose" && (
        <div className="prompt-items">
          {request.items.map((item) => (
            <label key={item.id} className="prompt-item">
              <input
                type="checkbox"
                checked={ticked.includes(item.id)}
                onChange={(e) => {
                  const on = e.target.checked;
                  setTicked((list) => (on ? [...list.filter((id) => id !== item.id), item.id] : list.filter((id) => id !== item.id)));
                }}
              />
              <span>{item.label}</span>
              {item.note && <small>{item.note}</small>}
            </label>
          ))}
        </div>
      )}
      <div className="prompt-buttons">
        <button type="button" onClick={cancel}>
          Cancel
        </button>
        <button type="submit" ref={confirmButton} className={danger ? "danger" : "primary"} disabled={blocked}>
          {label}
        </button>
      </div>
    </Modal>
  );
}
