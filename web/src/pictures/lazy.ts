import { lazyView } from "../ui/lazyView";

export const InsertImageDialog = lazyView(() => import("./InsertImageDialog").then((m) => m.InsertImageDialog));
