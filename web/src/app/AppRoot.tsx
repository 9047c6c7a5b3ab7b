import { useEffect, useState } from "react";
import { appPlatform } from "./platformInfo";
import { readSetting } from "../settings/settingKeys";
import { applyFontStack, applyTheme } from "./theme";
import { NoteEditor } from "../editor/NoteEditor";

/** The desktop root. For now it shows the frame (the chosen look, the platform answer) and one untitled note. */
export function AppRoot() {
  const [platform, setPlatform] = useState<string>("…");
  const [text, setText] = useState("");

  useEffect(() => {
    applyTheme(readSetting("theme"));
    applyFontStack(readSetting("fontStack"));
    let live = true;
    void appPlatform().then((answer) => {
      if (live) setPlatform(answer);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="app-frame" data-testid="app-root">
      <header className="app-frame-bar">
        <h1>Velmor</h1>
        <p>
          Platform: <span data-testid="platform">{platform}</span>
        </p>
      </header>
      <NoteEditor content={text} onChange={setText} />
    </main>
  );
}
