import { HolidaySetEditor } from "../../plan/HolidaySetEditor";
import { confirmAsk } from "../../prompts/promptHost";
import type { SettingsPageContext } from "../settingsPages";

export function PlanPage({ ctx }: { ctx: SettingsPageContext }) {
  return <HolidaySetEditor confirmAsk={confirmAsk} onBack={() => ctx.goTo("plugins")} />;
}
