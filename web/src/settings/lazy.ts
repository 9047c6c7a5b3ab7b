import { lazyView } from "../ui/lazyView";

export const SettingsDialog = lazyView(() => import("./SettingsDialog").then((m) => m.SettingsDialog));
export const BackupPage = lazyView(() => import("./pages/BackupPage").then((m) => m.BackupPage));
export const ErrorBox = lazyView(() => import("./ErrorBox").then((m) => m.ErrorBox));
