import { lazyView } from "../ui/lazyView";

export const SyncPage = lazyView(() => import("./SyncPage").then((m) => m.SyncPage));
export const KbSyncCard = lazyView(() => import("./SyncPage").then((m) => m.KbSyncCard));
