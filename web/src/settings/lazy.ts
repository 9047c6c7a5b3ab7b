import { lazyView } from "../ui/lazyView";

export const SettingsDialog = lazyView(() => import("./SettingsDialog").then((m) => m.SettingsDialog));
