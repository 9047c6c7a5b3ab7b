import { useEffect, useState } from "react";
import { Card, Hint, Row, Toggle } from "../settingsWidgets";
import { imageMaxFromInput } from "../numberFields";
import type { SettingsPageContext } from "../settingsPages";

export function PastePage({ ctx }: { ctx: SettingsPageContext }) {
  const { settings, change } = ctx;
  const [typed, setTyped] = useState(String(settings.htmlImageMaxMB));
  useEffect(() => {
    // Another change of the record shows here, unless the field already means that value.
    setTyped((t) => (imageMaxFromInput(t) === settings.htmlImageMaxMB ? t : String(settings.htmlImageMaxMB)));
  }, [settings.htmlImageMaxMB]);

  return (
    <>
      <h2>Paste</h2>
      <Hint>What happens when you paste into a note.</Hint>
      <Card title="Text from web pages and chats">
        <Toggle label="Turn it into Markdown" checked={settings.pasteWebAsMarkdown} onChange={(on) => change("pasteWebAsMarkdown", on)} />
        <Hint>
          Headings, lists, tables and links come across as Markdown, and pictures in it are saved next to your note once the note is saved. Turn this off to paste plain
          text instead.
        </Hint>
      </Card>
      <Card title="Pictures">
        <p className="settings-fact">
          <b>In a saved note:</b> the picture is saved in an <code>assets</code> folder next to the file, and the note links to it.
        </p>
        <p className="settings-fact">
          <b>In a note you have not saved yet:</b> the picture is kept inside the note, and moves to the <code>assets</code> folder when you save.
        </p>
      </Card>
      <Card title="Pictures in HTML files">
        <Hint>An HTML file keeps its pictures inside itself, so it shows them wherever it goes.</Hint>
        <Row label="Largest picture">
          <input
            type="number"
            className="settings-number"
            aria-label="Largest picture"
            min={0.1}
            step={0.5}
            value={typed}
            onChange={(e) => {
              setTyped(e.target.value);
              const mb = imageMaxFromInput(e.target.value);
              if (mb !== null && mb !== settings.htmlImageMaxMB) change("htmlImageMaxMB", mb);
            }}
            onBlur={() => setTyped(String(settings.htmlImageMaxMB))}
          />
          <span>MB</span>
        </Row>
        <Hint>A bigger picture is left out, and Velmor tells you so. Raise this if you paste large screenshots into HTML.</Hint>
      </Card>
    </>
  );
}
