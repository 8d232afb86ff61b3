/** Elapsed time as "{r}s" or "{m}m {rr}s"; there is no hour unit. */
export function formatElapsedDuration(milliseconds: number): string {
  if (!(milliseconds > 0)) return "0s";
  const seconds = Math.floor(milliseconds / 1000);
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  if (minutes > 0) return `${minutes}m ${String(rest).padStart(2, "0")}s`;
  return `${rest}s`;
}
