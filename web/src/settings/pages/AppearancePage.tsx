import { useEffect, useState } from "react";
import { Card, FONT_CHOICES, Hint, Row, THEME_CHOICES, THEME_DOTS } from "../settingsWidgets";
import { SearchableSelect } from "../SearchableSelect";
import { tabRowsFromInput } from "../numberFields";
import { TAB_MAX_ROWS_RANGE, type TabLayout } from "../../prefs/settingKeys";
import type { SettingsPageContext } from "../settingsPages";

const LAYOUTS = [
  { value: "single", label: "Keep one row and scroll" },
  { value: "multi", label: "Wrap onto more rows" },
];

export function AppearancePage({ ctx }: { ctx: SettingsPageContext }) {
  const { settings, change } = ctx;
  const [rows, setRows] = useState(String(settings.tabMaxRows));
  useEffect(() => {
    // Another change of the record shows here, unless the field already means that value.
    setRows((t) => (tabRowsFromInput(t) === settings.tabMaxRows ? t : String(settings.tabMaxRows)));
  }, [settings.tabMaxRows]);
  const multi = settings.tabLayout === "multi";

  return (
    <>
      <h2>Appearance</h2>
      <Hint>How Velmor looks. You can also switch the theme and font from the status bar at the bottom of the window.</Hint>
      <Card title="Theme">
        <div className="settings-choices" role="group" aria-label="Theme">
          {THEME_CHOICES.map((c) => (
            <button key={c.id} type="button" className="settings-choice" aria-pressed={ctx.theme === c.id} onClick={() => ctx.onThemeChange(c.id)}>
              <span className="settings-dot" style={{ background: THEME_DOTS[c.id] }} aria-hidden />
              <b>{c.label}</b>
              <small>{c.note}</small>
            </button>
          ))}
        </div>
      </Card>
      <Card title="Font">
        <div className="settings-choices" role="group" aria-label="Font">
          {FONT_CHOICES.map((c) => (
            <button key={c.id} type="button" className="settings-choice" aria-pressed={ctx.fontStack === c.id} onClick={() => ctx.onFontStackChange(c.id)}>
              <b>{c.label}</b>
              <small>{c.note}</small>
            </button>
          ))}
        </div>
        <Hint>
          Used for the menus and for your notes. Fonts for PDF and Word files are set in{" "}
          <button type="button" className="link" onClick={() => ctx.goTo("export")}>
            Export
          </button>
          .
        </Hint>
      </Card>
      <Card title="Tabs">
        <Row label="When there are many tabs">
          <SearchableSelect
            ariaLabel="When there are many tabs"
            value={settings.tabLayout}
            options={LAYOUTS}
            onChange={(v) => change("tabLayout", v as TabLayout)}
          />
        </Row>
        <Row label="Up to">
          <input
            type="number"
            className="settings-number"
            aria-label="Up to"
            min={TAB_MAX_ROWS_RANGE.min}
            max={TAB_MAX_ROWS_RANGE.max}
            step={1}
            disabled={!multi}
            value={rows}
            onChange={(e) => {
              const text = e.target.value;
              const stored = tabRowsFromInput(text);
              // A value the range corrected shows corrected; an empty field stays empty while typing.
              setRows(stored !== null && text.trim() !== "" && Number(text) !== stored ? String(stored) : text);
              if (stored !== null && stored !== settings.tabMaxRows) change("tabMaxRows", stored);
            }}
            onBlur={() => setRows(String(settings.tabMaxRows))}
          />
          <span>rows, then scroll</span>
        </Row>
        <Hint>Pinned tabs always come first.</Hint>
      </Card>
    </>
  );
}
