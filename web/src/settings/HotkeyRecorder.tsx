import { useEffect, useId, useState } from "react";
import { userAgentNamesMac } from "../platform/platformInfo";
import { useKeyScope } from "../ui/actions";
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

  // While recording, every press is the recorder's: none reaches the editor,
  // the dialog or the window's own keys, so a recorded Ctrl+S saves nothing.
  useKeyScope(
    `hotkey-recorder:${useId()}`,
    {
      take: (e) => {
        if (e.key === "Escape") {
          setRecording(false);
          return true;
        }
        const shortcut = shortcutFromKeyEvent(e);
        if (shortcut) {
          setRecording(false);
          onCapture(shortcut);
        }
        return true;
      },
    },
    recording,
  );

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
