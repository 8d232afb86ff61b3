// The portal is a server outside this application, so what it answers is read
// defensively where it reaches the screen or the native side: lists must be
// lists of records, texts must be texts, and addresses must be web addresses.

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The record entries of a list member; anything that is not a list counts as empty. */
export function recordList<T extends object>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isRecord) as T[]) : [];
}

/** The `items` of a list answer (library page or queue snapshot), records only. */
export function listItems<T extends object>(answer: unknown): T[] {
  return isRecord(answer) ? recordList<T>(answer.items) : [];
}

/** A text member as a string; any other value counts as absent. */
export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/**
 * The address when it is an absolute http or https address, else null. Other
 * schemes (javascript:, data:, file:, …) could run script in the page or make
 * the native side read local files, so an address from the portal that is not
 * a web address is never loaded, opened or downloaded.
 */
export function webAddress(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (!/^https?:\/\//i.test(trimmed)) return null;
  try {
    const url = new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:" ? trimmed : null;
  } catch {
    return null;
  }
}
