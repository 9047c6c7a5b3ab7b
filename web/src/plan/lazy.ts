import { lazyPane, lazyView } from "../ui/lazyView";

export const ProjectPlan = lazyView(() => import("./ProjectPlan").then((m) => m.ProjectPlan), lazyPane);
