import { useEffect, useMemo, useRef, useState } from "react";
import {
  CHECK_TIPS,
  attachmentBadge,
  attachmentBytes,
  attachmentKind,
  checkLink,
  formatAddress,
  formatSize,
  isImageAttachment,
  isRiskyAttachment,
  parseAuthResults,
  senderInitials,
  sha256Hex,
  utcOffsetText,
  type AuthResults,
  type EmailAddress,
  type EmailAttachment,
  type ParsedEmail,
} from "./emailModel";
import { buildEmailDocument, type EmailDocument } from "./emailDocument";
import { warmSanitiser } from "./sanitiser";
import { readEmail, readEmailStream } from "./readEmail";
import { convertToNote, saveAttachment, type EmailServices } from "./emailActions";
import { desktopEmailServices } from "./emailServices";
import { EmailPictures, type PictureItem } from "./EmailPictures";
import { baseName } from "../base/paths";
import { bytesToBase64 } from "../platform/base64";
import "./email.css";
import { writeText } from "../platform/clipboard";

export interface EmailViewProps {
  path: string;
  onStatus: (text: string) => void;
  onOpenPath: (path: string) => void;
  /** Opens a confirmed web or mail link outside the program. */
  onOpenExternal: (url: string) => Promise<void>;
  services?: EmailServices;
}

type Loaded = { email: ParsedEmail; sha256: string; auth: AuthResults | null };
type State =
  | { kind: "loading" }
  | { kind: "head"; email: ParsedEmail }
  | { kind: "failed"; message: string }
  | ({ kind: "ready" } & Loaded);

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function headDate(email: ParsedEmail): { text: string; below: string | null; tip: string | undefined } {
  if (!email.date) return { text: email.dateRaw ?? "No date", below: null, tip: email.dateRaw ?? undefined };
  const date = new Date(email.date);
  const text = new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(date);
  const days = Math.round((date.getTime() - Date.now()) / 86_400_000);
  const rel = days === 0 ? "today" : new Intl.RelativeTimeFormat(undefined, { numeric: "auto" }).format(days, "day");
  return { text, below: `${utcOffsetText(date)} · ${rel}`, tip: email.dateRaw ?? undefined };
}

const CHIP_LIMITS: [keyof Pick<ParsedEmail, "to" | "cc" | "bcc" | "replyTo">, string, number][] = [
  ["to", "To", 3],
  ["cc", "Cc", 2],
  ["bcc", "Bcc", 2],
  ["replyTo", "Reply-To", 2],
];

/** The subject, sender, date and recipients: all the header block says, shown before the body is read. */
function EmailHead({ email, children }: { email: ParsedEmail; children?: React.ReactNode }) {
  const from = email.from[0];
  const date = headDate(email);
  return (
    <header className="email-head">
      <h1 className="email-subject" data-testid="email-subject">
        {email.subject || "(no subject)"}
      </h1>
      <div className="email-sender-row">
        <span className="email-avatar">{senderInitials(email.from)}</span>
        <span className="email-sender" data-testid="email-sender">
          <strong>{from?.name || from?.address || "Unknown sender"}</strong>
          {from?.name && from.address && <span className="email-address"> {from.address}</span>}
        </span>
        <span className="email-date" title={date.tip} data-testid="email-date">
          {date.text}
          {date.below && <span className="email-date-below">{date.below}</span>}
        </span>
      </div>
      <Recipients email={email} />
      {children}
    </header>
  );
}

function Recipients({ email }: { email: ParsedEmail }) {
  const [all, setAll] = useState(false);
  const hidden = CHIP_LIMITS.reduce((n, [key, , max]) => n + Math.max(0, email[key].length - max), 0);
  return (
    <div className="email-recipients">
      {CHIP_LIMITS.filter(([key]) => email[key].length > 0).map(([key, label, max]) => (
        <span key={key} className="email-recipient-row">
          <span className="email-recipient-label">{label}</span>
          {(all ? email[key] : email[key].slice(0, max)).map((a: EmailAddress, i: number) => (
            <span key={i} className="email-chip" title={formatAddress(a)}>
              {a.name || a.address}
            </span>
          ))}
        </span>
      ))}
      {hidden > 0 && (
        <button type="button" className="email-more" onClick={() => setAll((v) => !v)}>
          {all ? "Show less" : `+${hidden} more`}
        </button>
      )}
    </div>
  );
}

function Evidence({ loaded, onStatus }: { loaded: Loaded; onStatus: (t: string) => void }) {
  const { auth, sha256, email } = loaded;
  const failed = auth ? (["spf", "dkim", "dmarc"] as const).filter((k) => auth[k] === "fail").length : 0;
  const copy = async () => {
    try {
      await writeText(sha256);
      onStatus("SHA-256 copied");
    } catch {
      onStatus("Could not copy");
    }
  };
  return (
    <div className="email-evidence" data-testid="email-evidence">
      <span className="email-evidence-label">Sender checks</span>
      {auth ? (
        <>
          {(["spf", "dkim", "dmarc"] as const).map((k) => (
            <span key={k} className={`email-pill email-pill-${auth[k]}`} title={`${CHECK_TIPS[k][auth[k]]}. Recorded by the receiving server; Velmor does not re-check it.`}>
              {k.toUpperCase()} {auth[k]}
            </span>
          ))}
          {failed > 0 && <span className="email-failed">{`${failed} ${failed === 1 ? "check" : "checks"} failed`}</span>}
        </>
      ) : (
        <span className="email-pill email-pill-none" title="Only emails received through a mail server carry these results">
          None recorded
        </span>
      )}
      {email.messageId && (
        <span className="email-id">
          Message-ID <code>{email.messageId}</code>
        </span>
      )}
      <span className="email-sha" title={`SHA-256 ${sha256}. The same value later proves this file is unchanged`}>
        SHA-256 <code>{`${sha256.slice(0, 8)}…${sha256.slice(-8)}`}</code>
      </span>
      <button type="button" className="email-copy" onClick={() => void copy()}>
        Copy SHA-256
      </button>
    </div>
  );
}

function dataUrlOf(att: EmailAttachment, bytes: Uint8Array): string {
  const type = att.mimeType.toLowerCase().startsWith("image/") ? att.mimeType : "image/png";
  return `data:${type};base64,${bytesToBase64(bytes)}`;
}

/** The reader of one .eml or .msg file. The file itself is never written. */
export function EmailView({ path, onStatus, onOpenPath, onOpenExternal, services = desktopEmailServices }: EmailViewProps) {
  const [state, setState] = useState<State>({ kind: "loading" });
  const [allowWeb, setAllowWeb] = useState(false);
  const [doc, setDoc] = useState<EmailDocument | null>(null);
  // A long body's count of web pictures is known once all of it is cleaned.
  const [webImages, setWebImages] = useState(0);
  const [showHeaders, setShowHeaders] = useState(false);
  const [pictures, setPictures] = useState<{ items: PictureItem[]; start: number } | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const linkStep = useRef<(href: string, text: string) => void>(() => undefined);

  useEffect(() => {
    let live = true;
    // Its worker starts while the message is read, so the body is cleaned as soon as it comes.
    warmSanitiser();
    setState({ kind: "loading" });
    setAllowWeb(false);
    setDoc(null);
    void (async () => {
      try {
        const head = (email: ParsedEmail) => {
          if (live) setState((s) => (s.kind === "loading" ? { kind: "head", email } : s));
        };
        let email: ParsedEmail;
        let sha256: string;
        if (services.streamBytes) {
          const read = await readEmailStream(services.streamBytes(path), baseName(path), undefined, head);
          email = read.email;
          sha256 = read.sha256 ?? (await sha256Hex(read.bytes));
        } else {
          const bytes = await services.readBytes(path);
          [email, sha256] = await Promise.all([readEmail(bytes, baseName(path), undefined, head), sha256Hex(bytes)]);
        }
        if (live) setState({ kind: "ready", email, sha256, auth: parseAuthResults(email.headers) });
      } catch (e) {
        if (live) setState({ kind: "failed", message: messageOf(e) });
      }
    })();
    return () => {
      live = false;
    };
  }, [path, services]);

  const email = state.kind === "ready" ? state.email : null;
  useEffect(() => {
    if (!email) return;
    let live = true;
    void buildEmailDocument(email, allowWeb, services.loadWebImage).then((d) => {
      if (!live) return;
      setDoc(d);
      setWebImages(d.webImages);
      d.more?.then(
        (m) => live && setWebImages(m.webImages),
        (e: unknown) => live && onStatus(`The rest of this email could not be shown (${messageOf(e)})`),
      );
    });
    return () => {
      live = false;
    };
  }, [email, allowWeb, services]);

  linkStep.current = (href: string, text: string) => {
    if (!href || href.startsWith("#")) return;
    const check = checkLink(href, text);
    if (!check.openable) {
      onStatus("This link cannot be opened from an email (only web and mail links can)");
      return;
    }
    void services
      .confirm(
        check.mismatch
          ? {
              title: "This link does not go where it says",
              detail: `The text says “${text.trim()}”, but the link goes to ${check.host}:\n${href}`,
              confirmLabel: "Open in browser",
              danger: true,
            }
          : { title: "Open this link in your browser?", detail: href, confirmLabel: "Open in browser", danger: false },
      )
      .then((yes) => (yes ? onOpenExternal(href) : undefined))
      .catch((e) => onStatus(messageOf(e)));
  };

  // The frame runs no script and takes no pointer events: clicks land on its
  // wrapper, and the link under the pointer is looked up in its document.
  const linkAt = (e: { clientX: number; clientY: number }): HTMLElement | null => {
    const el = frame.current;
    const inner = el?.contentDocument;
    if (!el || !inner) return null;
    const box = el.getBoundingClientRect();
    const hit = inner.elementFromPoint(e.clientX - box.left, e.clientY - box.top);
    return (hit?.closest?.("a[data-velmor-href]") as HTMLElement | null) ?? null;
  };
  const onBodyClick = (e: React.MouseEvent) => {
    const link = linkAt(e);
    if (!link) return;
    e.preventDefault();
    if (e.type === "click" && e.button === 0) linkStep.current(link.getAttribute("data-velmor-href") ?? "", link.textContent ?? "");
  };
  const onBodyMove = (e: React.MouseEvent<HTMLDivElement>) => {
    const link = linkAt(e);
    e.currentTarget.style.cursor = link ? "pointer" : "";
    e.currentTarget.title = link?.getAttribute("data-velmor-href") ?? "";
  };
  const onFrameLoad = () => {
    const el = frame.current;
    const inner = el?.contentDocument;
    if (!el || !inner) return;
    const fit = () => {
      if (frame.current) frame.current.style.height = `${Math.max(120, inner.documentElement.scrollHeight)}px`;
    };
    fit();
    if (inner.body && typeof ResizeObserver !== "undefined") new ResizeObserver(fit).observe(inner.body);
    el.dataset.guarded = "true";
    // The body's other pieces, one a frame: each is laid out on its own, so
    // no frame waits for the whole of a long body. They are the sanitiser's
    // output, parsed in the frame's own document, which runs no script.
    const queue = [...(doc?.rest ?? [])];
    let waiting = !!doc?.more;
    const add = () => {
      if (frame.current !== el || el.contentDocument !== inner || !inner.body) return;
      const piece = queue.shift();
      if (piece !== undefined) inner.body.insertAdjacentHTML("beforeend", piece);
      if (queue.length) requestAnimationFrame(add);
      else if (!waiting) el.dataset.complete = "true";
    };
    doc?.more?.then(
      (m) => {
        waiting = false;
        const idle = queue.length === 0;
        queue.push(...m.pieces);
        if (idle) requestAnimationFrame(add);
      },
      () => undefined,
    );
    // "false" until the last piece is in: what waits for the whole body can tell.
    el.dataset.complete = String(!queue.length && !waiting);
    if (queue.length) requestAnimationFrame(add);
  };

  const attachments = useMemo(() => (email ? email.attachments.filter((a) => !a.inline) : []), [email]);

  if (state.kind === "loading") return <div className="email-view email-loading">Opening email…</div>;
  if (state.kind === "failed") {
    return (
      <div className="email-view email-failed-open" data-testid="email-failed">
        <h2>Could not open this email</h2>
        <p>{state.message}</p>
        <p className="email-path">{path}</p>
      </div>
    );
  }

  if (state.kind === "head") {
    return (
      <div className="email-view" data-testid="email-view">
        <EmailHead email={state.email} />
        <div className="email-loading" data-testid="email-body-loading">
          Opening email…
        </div>
      </div>
    );
  }

  const loaded = state;
  const view = async (att: EmailAttachment) => {
    const items = attachments.filter((a) => isImageAttachment(a) && a.size > 0);
    const waiting = items.some((a) => !a.content);
    if (waiting) onStatus(`Reading ${att.filename}…`);
    try {
      const bytes = await Promise.all(items.map((a) => attachmentBytes(a)));
      setPictures({ items: items.map((a, i) => ({ title: a.filename, src: dataUrlOf(a, bytes[i]) })), start: Math.max(0, items.indexOf(att)) });
      if (waiting) onStatus("");
    } catch (e) {
      onStatus(messageOf(e));
    }
  };
  const save = async (att: EmailAttachment) => {
    try {
      const status = await saveAttachment(att, path, services);
      if (status) onStatus(status);
    } catch (e) {
      onStatus(messageOf(e));
    }
  };
  const convert = async () => {
    try {
      const status = await convertToNote(loaded.email, path, { sha256: loaded.sha256, auth: loaded.auth }, services, onOpenPath);
      if (status) onStatus(status);
    } catch (e) {
      onStatus(messageOf(e));
    }
  };

  return (
    <div className="email-view" data-testid="email-view">
      <div className="email-toolbar">
        <span className="email-badge" title="Velmor never writes to this file">
          Read-only · {loaded.email.format === "msg" ? "Outlook .msg" : ".eml"}
        </span>
        {doc && webImages > 0 && !allowWeb && (
          <button type="button" title="Loading them tells the sender the email was opened" onClick={() => setAllowWeb(true)}>
            {`Show ${webImages} web image${webImages > 1 ? "s" : ""}`}
          </button>
        )}
        <button type="button" aria-pressed={showHeaders} title="Every header in the file, in order" onClick={() => setShowHeaders((v) => !v)}>
          All headers
        </button>
        <button type="button" title="Write a Markdown note from this email. The email file stays as it is" onClick={() => void convert()}>
          Convert to note
        </button>
      </div>
      <EmailHead email={loaded.email}>
        <Evidence loaded={loaded} onStatus={onStatus} />
      </EmailHead>
      {showHeaders && (
        <pre className="email-headers" data-testid="email-headers">
          {loaded.email.headers.length
            ? loaded.email.headers.map((h) => `${h.name}: ${h.value}`).join("\n")
            : "This Outlook message carries no internet headers (a draft, or a message sent from this mailbox)."}
        </pre>
      )}
      {attachments.length > 0 && (
        <div className="email-attachments" aria-label={`Attachments (${attachments.length})`} data-testid="email-attachments">
          <span className="email-count" title={`${attachments.length} ${attachments.length === 1 ? "attachment" : "attachments"}`}>
            {attachments.length}
          </span>
          {attachments.map((att, i) => {
            const risky = isRiskyAttachment(att);
            const kind = attachmentKind(att);
            return (
              <div
                key={i}
                className={`email-attachment kind-${kind.style}${risky ? " danger" : ""}`}
                title={risky ? `${att.filename} can run programs on this computer` : `${att.filename} (${kind.label})`}
                data-testid="email-attachment"
              >
                <span className="email-att-badge">{attachmentBadge(att.filename)}</span>
                {risky && <span className="email-att-warning">⚠</span>}
                <span className="email-att-name">{att.filename}</span>
                <span className="email-att-size">{formatSize(att.size)}</span>
                {isImageAttachment(att) && att.size > 0 && (
                  <button type="button" onClick={() => void view(att)}>
                    View
                  </button>
                )}
                <button type="button" title={risky ? "Save… (asks first)" : undefined} onClick={() => void save(att)}>
                  Save…
                </button>
              </div>
            );
          })}
        </div>
      )}
      {doc && (
        <div className="email-body-wrap" onClick={onBodyClick} onAuxClick={onBodyClick} onMouseMove={onBodyMove}>
        <iframe
          ref={frame}
          className="email-body"
          title="Message body"
          sandbox="allow-same-origin"
          referrerPolicy="no-referrer"
          srcDoc={doc.html}
          onLoad={onFrameLoad}
          data-testid="email-body"
        />
        </div>
      )}
      <footer className="email-footer">{`Shown safely: scripts off, ${allowWeb ? "web images on for this email" : "web images off"}, links ask before opening.`}</footer>
      {pictures && <EmailPictures items={pictures.items} start={pictures.start} onClose={() => setPictures(null)} />}
    </div>
  );
}
