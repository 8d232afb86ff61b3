import { describe, expect, it } from "vitest";
import { compareSemver, isNewerSemver } from "./semver";

describe("compareSemver", () => {
  it.each([
    ["1.10.0", "1.9.9", 1],
    ["v1.10.0", "1.2.0", 1],
    ["V2.0.0", "v1.99.99", 1],
    ["1.2", "1.2.0", 0],
    ["1.4.0-beta.2", "1.4.0", 0],
    ["1.2.3.4", "1.2.3", 0],
    ["2.0", "1.9.9", 1],
    ["1.9.9", "2.0", -1],
    [" 1.4.1 ", "1.4.0", 1],
    ["1.x.3", "1.0.3", 0],
    ["1.2rc.0", "1.2.0", 0],
    ["", "0.0.0", 0],
  ])("%s vs %s → %d", (a, b, expected) => {
    expect(compareSemver(a, b)).toBe(expected);
    expect(compareSemver(b, a)).toBe(-expected || 0);
    expect(isNewerSemver(a, b)).toBe(expected === 1);
  });
});
