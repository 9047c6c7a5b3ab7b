import { statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { TIP_PICTURES, buildTips, keyLabels } from "./tips";

const PUBLIC = join(import.meta.dirname, "..", "..", "public");

describe("tip pictures", () => {
  it.each([...TIP_PICTURES])("%s.webp is shipped, and under 80 KB", (id) => {
    const tip = buildTips(keyLabels(false)).find((t) => t.id === id)!;
    expect(tip.image).toBe(`/tips/${id}.webp`);
    const bytes = statSync(join(PUBLIC, tip.image!)).size;
    expect(bytes).toBeGreaterThan(0);
    expect(bytes).toBeLessThan(80 * 1024);
  });
});
