import { useEffect, useState } from "react";
import { appPlatform } from "./platformInfo";
import { readSetting } from "../settings/settingKeys";
import { applyFontStack, applyTheme } from "./theme";

/** The desktop root. For now it shows the frame: the chosen look and the platform answer. */
export function AppRoot() {
  const [platform, setPlatform] = useState<string>("…");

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
    <main className="app-placeholder" data-testid="app-root">
      <h1>Velmor</h1>
      <p>
        Platform: <span data-testid="platform">{platform}</span>
      </p>
    </main>
  );
}
