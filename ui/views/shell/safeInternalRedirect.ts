/**
 * A redirect target taken from a URL is followed only when it is a path inside
 * the application: a string that begins with one "/". "//host/…" would leave
 * for another site, so it is refused like anything else.
 */
export function safeInternalRedirect(value: unknown): string | undefined {
  if (typeof value !== "string" || value === "") return undefined;
  if (!value.startsWith("/") || value.startsWith("//")) return undefined;
  return value;
}
