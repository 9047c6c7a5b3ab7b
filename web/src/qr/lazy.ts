import { lazyView } from "../ui/lazyView";

export const QrDialog = lazyView(() => import("./QrDialog").then((m) => m.QrDialog));
