import { isDesktopRuntime } from "../platform/core";
import { lazyPane, lazyView } from "../ui/lazyView";
import { whenWindowQuiet } from "../ui/idleStart";

export const DiagramView = lazyView(() => import("./DiagramView").then((m) => m.DiagramView), lazyPane);

// Starting the diagram viewer (its frame, its script, its first drawing) is
// most of the time a first diagram takes to show: it is done in idle time
// once the window is up, so the first diagram opened shows as fast as the next.
if (isDesktopRuntime()) {
  whenWindowQuiet(window, () => performance.now(), (quiet) => {
    void import("./drawioRender").then(async (m) => {
      m.prepareDrawioRenderer();
      await quiet();
      await m.warmDrawioRenderer();
    });
  });
}
