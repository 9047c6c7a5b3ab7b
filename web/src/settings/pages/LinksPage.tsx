import { Card, Hint, Toggle } from "../settingsWidgets";
import { ConnectedApps } from "../ConnectedApps";
import { copyText } from "../copyText";
import type { SettingsPageContext } from "../settingsPages";

const LINKS = [
  { label: "Start a new note", shown: "velmor://new?content=Hello", copied: "velmor://new?content=" },
  { label: "Add to the note you were last in", shown: "velmor://append?content=Hello", copied: "velmor://append?content=" },
];

export function LinksPage({ ctx }: { ctx: SettingsPageContext }) {
  const { settings, change } = ctx;
  const off = !settings.urlSchemeEnabled;
  return (
    <>
      <h2>Links from other apps</h2>
      <Hint>Other apps can send text and pictures straight into your notes.</Hint>
      <Card>
        <Toggle label="Let other apps send text and pictures to Velmor" checked={settings.urlSchemeEnabled} onChange={(on) => change("urlSchemeEnabled", on)} />
        {off && <p className="settings-warning">Nothing below works until this is on.</p>}
      </Card>
      <ConnectedApps disabled={off} />
      <details className={off ? "settings-card settings-links disabled" : "settings-card settings-links"}>
        <summary>Links for your own tools (AutoHotkey, Raycast, Shortcuts)</summary>
        <Hint>Open one of these links to send text to Velmor. No key is needed for text.</Hint>
        {LINKS.map((l) => (
          <div key={l.label} className="settings-row">
            <span className="settings-row-label">{l.label}</span>
            <div className="settings-row-control">
              <code>{l.shown}</code>
              <button type="button" disabled={off} onClick={() => void copyText(l.copied).catch(() => undefined)}>
                Copy
              </button>
            </div>
          </div>
        ))}
        <Hint>
          Put your text where <code>Hello</code> is. Spaces and symbols need encoding, so a space becomes <code>%20</code>. Most automation tools have a step that does this
          for you.
        </Hint>
        <p className="settings-hint">
          There is one more link that adds an entry to your Knowledge Base.{" "}
          <button type="button" className="link" disabled={off} onClick={() => ctx.goTo("kb")}>
            See it →
          </button>
        </p>
      </details>
    </>
  );
}
