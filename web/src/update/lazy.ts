import { lazyView } from "../ui/lazyView";

export const AboutDialog = lazyView(() => import("./AboutDialog").then((m) => m.AboutDialog));
export const NoticesViewer = lazyView(() => import("./AboutDialog").then((m) => m.NoticesViewer));
