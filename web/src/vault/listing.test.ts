import { describe, expect, it } from "vitest";
import { createListingGate } from "./listing";

describe("createListingGate", () => {
  it("applies only the newest answer, whatever order the answers come in", () => {
    const gate = createListingGate();
    const slow = gate.begin("/big");
    const fast = gate.begin("/big");
    // The later request answers first, then the slow one lands: it is dropped.
    expect(fast.current("/big")).toBe(true);
    expect(slow.current("/big")).toBe(false);
  });

  it("drops an answer for a vault that is no longer active", () => {
    const gate = createListingGate();
    const ticket = gate.begin("/big");
    expect(ticket.current("/small")).toBe(false);
    expect(ticket.current(null)).toBe(false);
    expect(gate.begin(null).current(null)).toBe(true);
  });
});
