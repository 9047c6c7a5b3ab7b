import { useEffect, useState } from "react";
import { openExternal } from "../platform/files";
import { Icon } from "../ui/Icon";
import { Modal } from "../ui/Modal";
import { useEscape } from "../ui/useDismiss";
import {
  DOWNLOAD_PAGE_URL,
  agentIsLinux,
  checkForUpdate,
  installUpdate,
  relaunchApp,
  updatesSupported,
  type UpdateInfo,
} from "./updateCheck";
import "./about.css";

type Status =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: UpdateInfo }
  | { kind: "none" }
  | { kind: "downloading"; received: number; total: number | undefined }
  | { kind: "ready" }
  | { kind: "error"; message: string };

const MB = 1_048_576;

/** "1.5 / 12.0 MB", or "1.5 MB" while the total is unknown. */
export function sizeText(received: number, total: number | undefined): string {
  const mb = (n: number) => (n / MB).toFixed(1);
  return total === undefined ? `${mb(received)} MB` : `${mb(received)} / ${mb(total)} MB`;
}

function messageOf(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

export function AboutDialog({ onClose }: { onClose(): void }) {
  const [version, setVersion] = useState<string | null>(null);
  const [status, setStatus] = useState<Status>({ kind: "idle" });
  const [notices, setNotices] = useState(false);
  const supported = updatesSupported();
  const busy = status.kind === "checking" || status.kind === "downloading";

  useEffect(() => {
    let live = true;
    void import("../platform/app")
      .then(({ getVersion }) => getVersion())
      .then(
        (v) => live && typeof v === "string" && v && setVersion(v),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, []);

  // While it checks or downloads, neither Escape nor the backdrop closes it; from the notices, Escape goes back.
  useEscape(notices && !busy, () => setNotices(false));

  const check = async () => {
    setStatus({ kind: "checking" });
    try {
      const update = await checkForUpdate();
      setStatus(update ? { kind: "available", update } : { kind: "none" });
    } catch (e) {
      setStatus({ kind: "error", message: messageOf(e) });
    }
  };

  const install = async () => {
    setStatus({ kind: "downloading", received: 0, total: undefined });
    try {
      await installUpdate((received, total) => setStatus({ kind: "downloading", received, total }));
      setStatus({ kind: "ready" });
    } catch (e) {
      setStatus({ kind: "error", message: messageOf(e) });
    }
  };

  let action;
  if (status.kind === "available") {
    action = (
      <button type="button" className="primary" onClick={() => void install()}>
        Update to {status.update.version}
      </button>
    );
  } else if (status.kind === "ready") {
    action = (
      <button type="button" className="primary" onClick={() => void relaunchApp()}>
        Restart to finish
      </button>
    );
  } else {
    action = (
      <button type="button" className="primary" disabled={busy || !supported} onClick={() => void check()}>
        {status.kind === "checking" ? "Checking…" : "Check for updates"}
      </button>
    );
  }

  return (
    <Modal label="About Velmor" className="about-dialog" onClose={busy ? undefined : onClose}>
      {!busy && (
        <button type="button" className="about-close" aria-label="Close" onClick={onClose}>
          <Icon name="x" />
        </button>
      )}
      {notices ? (
        <div className="about-notices">
          <button type="button" onClick={() => setNotices(false)}>
            Back
          </button>
          <h2>Open-source notices</h2>
          <NoticesViewer />
        </div>
      ) : (
        <div className="about-main">
          <img src="/logo.png" alt="Velmor" width={72} height={72} />
          <h2>Velmor</h2>
          <p className="about-version">{version ? `Version ${version}` : "Development build"}</p>
          <p className="about-tagline">Plain Markdown notes, kept in your own folders.</p>
          {action}
          <div className="about-status" data-testid="about-status">
            <StatusMessage status={status} supported={supported} />
          </div>
          <p className="about-maker">© {new Date().getFullYear()} The Velmor developers</p>
          <p className="about-credits">
            Velmor is built with open-source software, including the draw.io viewer and editor for diagrams (Apache License 2.0).{" "}
            <button type="button" className="link" onClick={() => setNotices(true)}>
              Open-source notices
            </button>
          </p>
        </div>
      )}
    </Modal>
  );
}

function StatusMessage({ status, supported }: { status: Status; supported: boolean }) {
  if (!supported && (status.kind === "idle" || status.kind === "none")) {
    if (agentIsLinux()) {
      return (
        <>
          On Ubuntu, a new version is a new .deb to install.{" "}
          <button type="button" className="link" onClick={() => void openExternal(DOWNLOAD_PAGE_URL)}>
            Get it from the download page
          </button>
        </>
      );
    }
    return <>This build doesn't update itself. Get new versions from where you installed it.</>;
  }
  switch (status.kind) {
    case "none":
      return <>You're on the latest version.</>;
    case "available":
      return (
        <>
          {status.update.notes || `Version ${status.update.version} is available.`}
          <br />
          Save your work first. Velmor restarts to finish.
        </>
      );
    case "downloading":
      return <>Downloading… {sizeText(status.received, status.total)}</>;
    case "ready":
      return <>Installed.</>;
    case "error":
      return <>{status.message}</>;
    default:
      return null;
  }
}

/** The third-party notices shipped with this build. */
export function NoticesViewer() {
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    fetch("/third-party-notices.txt")
      .then((response) => {
        if (!response.ok) throw new Error(String(response.status));
        return response.text();
      })
      .then(
        (body) => live && setText(body),
        () => live && setFailed(true),
      );
    return () => {
      live = false;
    };
  }, []);
  if (failed) return <p>The notices could not be read from this build.</p>;
  if (text === null) return <p>Loading…</p>;
  return (
    <pre className="notices-text" tabIndex={0}>
      {text}
    </pre>
  );
}
