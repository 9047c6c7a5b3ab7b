import { useEffect, useState } from "react";
import { userAgentNamesMac } from "../platform/platformInfo";
import { formatShortcut, shortcutFromKeyEvent } from "./shortcuts";

export interface HotkeyRecorderProps {
  value: string;
  defaultValue: string;
  onCapture(shortcut: string): void;
  disabled?: boolean;
  ariaLabel?: string;
}

/** A button that records the next key combination pressed anywhere in the window. */
export function HotkeyRecorder({ value, defaultValue, onCapture, disabled, ariaLabel }: HotkeyRecorderProps) {
  const [recording, setRecording] = useState(false);
  const mac = userAgentNamesMac();

  useEffect(() => {
    if (!recording) return;
    // Captured on the window before anything else: while recording, no
    // press may reach the editor, the dialog or the window's own keys.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        setRecording(false);
        return;
      }
      const shortcut = shortcutFromKeyEvent(e);
      if (!shortcut) return;
      setRecording(false);
      onCapture(shortcut);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, onCapture]);

  useEffect(() => {
    if (disabled) setRecording(false);
  }, [disabled]);

  return (
    <span className="hotkey-recorder">
      <button
        type="button"
        className={recording ? "hotkey-button recording" : "hotkey-button"}
        aria-label={ariaLabel}
        aria-pressed={recording}
        disabled={disabled}
        onClick={() => setRecording((r) => !r)}
      >
        {recording ? "Press keys…" : formatShortcut(value, mac)}
      </button>
      {value !== defaultValue && (
        <button type="button" className="hotkey-reset" title="Reset to default" disabled={disabled} onClick={() => onCapture(defaultValue)}>
          Reset
        </button>
      )}
    </span>
  );
}
