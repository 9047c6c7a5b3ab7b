// The plan benchmark in the program's window: runs the shared body after the
// page has settled and leaves the figures in window.__velmorBench.

import { runPlanBench } from "./planBench";

function engineName(): string {
  const m = /AppleWebKit\/([\d.]+)/.exec(navigator.userAgent);
  return m ? `window (WebKit ${m[1]})` : "window";
}

requestAnimationFrame(() =>
  setTimeout(() => {
    let result: unknown;
    try {
      result = runPlanBench(engineName());
    } catch (e) {
      result = { error: String(e) };
    }
    (window as unknown as { __velmorBench?: unknown }).__velmorBench = result;
    const out = document.createElement("pre");
    out.dataset.testid = "bench-result";
    out.textContent = JSON.stringify(result, null, 2);
    document.body.append(out);
  }, 0),
);
