import type { ReactNode } from "react";
import { IconArrowsMinimize, IconSparkles, IconTextWrap } from "@tabler/icons-react";
import { SYNTAX_LANGUAGES } from "../editor/languageFiles";
import { TokenGenerator } from "../generators/TokenGenerator";
import { ToolButton } from "./FormattingToolbar";
import "./ribbon.css";

export interface LanguageToolbarProps {
  value: string;
  onChange(language: string): void;
  /** The word-wrap switch; left out where the editor always wraps. */
  wrap?: boolean;
  onToggleWrap?: () => void;
  canBeautify: boolean;
  onBeautify(): void;
  onCompact?: () => void;
  leading?: ReactNode;
  onInsertToken?: (text: string) => void;
}

export function LanguageToolbar(p: LanguageToolbarProps) {
  const languages = SYNTAX_LANGUAGES.includes(p.value) ? SYNTAX_LANGUAGES : [p.value, ...SYNTAX_LANGUAGES];
  return (
    <nav className="tb language-toolbar" aria-label="Syntax language">
      {p.leading}
      {p.leading && <span className="tb-divider" />}
      <span className="tb-label">Syntax</span>
      <select className="tb-select" aria-label="Syntax highlighting language" value={p.value} onChange={(e) => p.onChange(e.target.value)}>
        {languages.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
      {p.onToggleWrap && (
        <ToolButton
          title={p.wrap ? "Word wrap is on. Click to keep each line on one row" : "Word wrap is off. Click to wrap long lines"}
          label="Wrap"
          icon={IconTextWrap}
          pressed={p.wrap}
          onClick={p.onToggleWrap}
        />
      )}
      {p.canBeautify && <ToolButton title="Beautify / format this file (Shift+Alt+F)" label="Beautify" icon={IconSparkles} onClick={p.onBeautify} />}
      {p.onCompact && <ToolButton title="Back to one record per line, as a JSON Lines file should be saved" label="Compact" icon={IconArrowsMinimize} onClick={p.onCompact} />}
      {p.onInsertToken && (
        <>
          <span className="tb-divider" />
          <TokenGenerator onGenerate={p.onInsertToken} />
        </>
      )}
    </nav>
  );
}
