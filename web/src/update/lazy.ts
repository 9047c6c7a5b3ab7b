import { lazyView } from "../ui/lazyView";

export const AboutDialog = lazyView(() => import("./AboutDialog").then((m) => m.AboutDialog));
