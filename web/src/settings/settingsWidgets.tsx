// The small controls the setting pages share.

import type { ReactNode } from "react";
import type { CaptureSeparator, FontStack, ThemeName } from "../prefs/settingKeys";

export interface Choice<T extends string> {
  id: T;
  label: string;
  note: string;
}

export const THEME_CHOICES: readonly Choice<ThemeName>[] = [
  { id: "clean", label: "Clean", note: "Neutral light" },
  { id: "warm", label: "Warm", note: "Paper-like" },
  { id: "nord", label: "Nord", note: "Cool dark" },
  { id: "solarized", label: "Solarized", note: "Muted dark" },
];

/** The dot beside each theme: its own accent on its own page colour. */
export const THEME_DOTS: Record<ThemeName, string> = {
  clean: "#0969da",
  warm: "#28666e",
  nord: "#88c0d0",
  solarized: "#268bd2",
};

export const FONT_CHOICES: readonly Choice<FontStack>[] = [
  { id: "system", label: "System", note: "Your computer's own font, usually the best for Thai" },
  { id: "inter", label: "Inter", note: "Clean and modern" },
  { id: "noto", label: "Noto Serif", note: "Serif, for long reading" },
];

export const SEPARATOR_CHOICES: readonly { value: CaptureSeparator; label: string }[] = [
  { value: "blank", label: "An empty line" },
  { value: "rule", label: "A dividing line (---)" },
  { value: "newline", label: "Just a new line" },
];

export function Card({ title, children, disabled }: { title?: string; children: ReactNode; disabled?: boolean }) {
  return (
    <section className={disabled ? "settings-card disabled" : "settings-card"} aria-disabled={disabled || undefined}>
      {title && <h3>{title}</h3>}
      {children}
    </section>
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="settings-hint">{children}</p>;
}

export function Toggle({ label, checked, onChange, disabled }: { label: string; checked: boolean; onChange(on: boolean): void; disabled?: boolean }) {
  return (
    <label className="settings-toggle">
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="settings-toggle-track" aria-hidden />
      <span>{label}</span>
    </label>
  );
}

export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <span className="settings-row-label">{label}</span>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}
