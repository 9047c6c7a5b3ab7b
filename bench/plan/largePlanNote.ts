// The 2,000-task plan the window benchmark of the plan view opens, bundled
// for Node so the benchmark can write it to a file.
import { generateLargePlan } from "../../web/src/plan/testing/planGenerator";
import { SeededRandom } from "../../web/src/plan/testing/seededRandom";

export function largePlanNote(): string {
  return "# Large plan\n\n" + generateLargePlan(new SeededRandom(2026));
}
