import type { Producer } from "../../core/records";

export function producerDisplayName(producer: Producer | null | undefined): string {
  const name = typeof producer?.fullName === "string" ? producer.fullName.trim() : "";
  return name === "" ? "Producer" : name;
}

/** Up to two initials from the first two words of the name; "P" when there are none. */
export function producerInitials(name: string): string {
  const initials = name
    .split(/\s+/)
    .filter((word) => word !== "")
    .slice(0, 2)
    .map((word) => word.charAt(0).toUpperCase())
    .join("");
  return initials === "" ? "P" : initials;
}

/** "1 title in library", "37 titles in library". */
export function libraryCountLine(total: number): string {
  return `${total} title${total === 1 ? "" : "s"} in library`;
}

/**
 * How much of the source the optimised master weighs, as a whole percent;
 * nothing when either size is missing or zero, since a ratio against an
 * unknown source size means nothing.
 */
export function shrinkRatioLabel(optimizedSizeBytes: unknown, originalSizeBytes: unknown): string | null {
  if (typeof optimizedSizeBytes !== "number" || !(optimizedSizeBytes > 0)) return null;
  if (typeof originalSizeBytes !== "number" || !(originalSizeBytes > 0)) return null;
  return `${Math.round((optimizedSizeBytes / originalSizeBytes) * 100)}%`;
}
