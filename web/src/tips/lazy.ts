import { lazyView } from "../ui/lazyView";

export const TipsDialog = lazyView(() => import("./TipsDialog").then((m) => m.TipsDialog));
