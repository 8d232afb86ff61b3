import { describe, expect, it } from "vitest";
import { libraryCountLine, producerDisplayName, producerInitials, shrinkRatioLabel } from "./identity";

describe("header identity", () => {
  it.each([
    [{ fullName: "Amber River" }, "Amber River", "AR"],
    [{ fullName: "  amber  river stone " }, "amber  river stone", "AR"],
    [{ fullName: "cher" }, "cher", "C"],
    [{ fullName: "   " }, "Producer", "P"],
    [{}, "Producer", "P"],
    [null, "Producer", "P"],
  ])("%j shows %j with initials %j", (producer, name, initials) => {
    expect(producerDisplayName(producer)).toBe(name);
    expect(producerInitials(producerDisplayName(producer))).toBe(initials);
  });
});

describe("count line and shrink ratio", () => {
  it.each([
    [0, "0 titles in library"],
    [1, "1 title in library"],
    [130, "130 titles in library"],
  ])("%d → %s", (total, text) => {
    expect(libraryCountLine(total)).toBe(text);
  });

  it.each([
    [250, 1000, "25%"],
    [1, 3, "33%"],
    [2000, 1000, "200%"],
    [0, 1000, null],
    [undefined, 1000, null],
    [250, 0, null],
    [250, null, null],
  ])("optimised %j of %j → %j", (optimized, original, label) => {
    expect(shrinkRatioLabel(optimized, original)).toBe(label);
  });
});
