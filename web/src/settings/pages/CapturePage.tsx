import { Card, Hint, Row, SEPARATOR_CHOICES, Toggle } from "../settingsWidgets";
import { HotkeyRecorder } from "../HotkeyRecorder";
import { SearchableSelect } from "../SearchableSelect";
import { shortcutWarning } from "../shortcutFailure";
import { DEFAULT_CAPTURE_HOTKEYS, type CaptureFormat, type CaptureSeparator } from "../../prefs/captureSettings";
import type { SettingsPageContext } from "../settingsPages";

const FORMATS = [
  { value: "md", label: "Markdown (.md)" },
  { value: "txt", label: "Plain text (.txt)" },
  { value: "html", label: "HTML (.html)" },
];

export function CapturePage({ ctx }: { ctx: SettingsPageContext }) {
  const { settings, change, failed } = ctx;
  const off = !settings.enabled;
  const newWarning = shortcutWarning(failed, "new");
  const appendWarning = shortcutWarning(failed, "append");
  return (
    <>
      <h2>Quick Capture</h2>
      <Hint>
        Copy text or a picture in any app, then press a shortcut to put it in Velmor. You don’t have to switch to Velmor first. Links from other apps follow the same
        settings.
      </Hint>
      <Card>
        <Toggle label="Turn on the Quick Capture shortcuts" checked={settings.enabled} onChange={(on) => change("enabled", on)} />
      </Card>
      <Card title="Start a new note" disabled={off}>
        <Row label="Shortcut">
          <HotkeyRecorder
            ariaLabel="Shortcut for a new note"
            value={settings.hotkeyNew}
            defaultValue={DEFAULT_CAPTURE_HOTKEYS.new}
            disabled={off}
            onCapture={(s) => change("hotkeyNew", s)}
          />
        </Row>
        {newWarning && (
          <p className="settings-warning" role="alert">
            {newWarning}
          </p>
        )}
        <Row label="The new note is">
          <SearchableSelect ariaLabel="The new note is" value={settings.format} options={FORMATS} disabled={off} onChange={(v) => change("format", v as CaptureFormat)} />
        </Row>
        <Toggle label="Bring Velmor to the front" checked={settings.focusNew} disabled={off} onChange={(on) => change("focusNew", on)} />
      </Card>
      <Card title="Add to the note you were last in" disabled={off}>
        <Row label="Shortcut">
          <HotkeyRecorder
            ariaLabel="Shortcut for adding to the last note"
            value={settings.hotkeyAppend}
            defaultValue={DEFAULT_CAPTURE_HOTKEYS.append}
            disabled={off}
            onCapture={(s) => change("hotkeyAppend", s)}
          />
        </Row>
        {appendWarning && (
          <p className="settings-warning" role="alert">
            {appendWarning}
          </p>
        )}
        <Row label="Between the old and new text">
          <SearchableSelect
            ariaLabel="Between the old and new text"
            value={settings.separator}
            options={SEPARATOR_CHOICES}
            disabled={off}
            onChange={(v) => change("separator", v as CaptureSeparator)}
          />
        </Row>
        <Toggle label="Bring Velmor to the front" checked={settings.focusAppend} disabled={off} onChange={(on) => change("focusAppend", on)} />
        <Hint>Leave this off to keep working where you are. The text is added without Velmor popping up.</Hint>
      </Card>
    </>
  );
}
