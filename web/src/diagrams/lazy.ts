import { lazyPane, lazyView } from "../ui/lazyView";

export const DiagramView = lazyView(() => import("./DiagramView").then((m) => m.DiagramView), lazyPane);
