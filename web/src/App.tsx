import { useEffect, useState } from "react";
import { invoke, isDesktopRuntime } from "./platform/core";

// The first screen: proves the road to the core until the workspace arrives.
export function App() {
  const [platform, setPlatform] = useState<string>("…");

  useEffect(() => {
    if (!isDesktopRuntime()) {
      setPlatform("browser");
      return;
    }
    invoke<string>("app_platform").then(setPlatform, (e) => setPlatform(`unreachable: ${String(e)}`));
  }, []);

  return (
    <main className="welcome">
      <h1>Velmor</h1>
      <p>
        Platform: <span data-testid="platform">{platform}</span>
      </p>
    </main>
  );
}
