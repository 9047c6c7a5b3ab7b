import { lazyPane, lazyView } from "../ui/lazyView";

export const EmailView = lazyView(() => import("./EmailView").then((m) => m.EmailView), lazyPane);
