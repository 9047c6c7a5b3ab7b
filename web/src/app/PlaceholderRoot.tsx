import { useEffect, useRef, useState } from "react";
import { appPlatform } from "./platformInfo";
import { readSetting } from "../settings/settingKeys";
import { applyFontStack, applyTheme } from "./theme";
import { NoteEditor, type NoteEditorHandle } from "../editor/NoteEditor";

/** The frame the window shows until the workspace root is mounted: it shows the frame (the chosen look, the platform answer) and one untitled note. */
export function PlaceholderRoot() {
  const [platform, setPlatform] = useState<string>("…");
  const [text, setText] = useState("");
  const editor = useRef<NoteEditorHandle>(null);

  useEffect(() => {
    applyTheme(readSetting("theme"));
    applyFontStack(readSetting("fontStack"));
    // Under browser automation the note's editor handle is reachable, so the
    // end-to-end flows can drive what has no user interface of its own yet.
    if (navigator.webdriver) (window as { __velmorEditor?: () => NoteEditorHandle | null }).__velmorEditor = () => editor.current;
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
      <NoteEditor ref={editor} content={text} onChange={setText} />
    </main>
  );
}
