// Settings fixed at build time through Vite's environment (VITE_* variables).
// Nothing here is read at run time: the application has no settings file.

/** The development portal, reached over plain HTTP on port 5002. */
export const DEFAULT_API_BASE_URL: string = nonBlank(import.meta.env.VITE_ZORV_API_BASE_URL) ?? "http://localhost:5002";

/** The portal's public web site, where producers create their accounts. */
export const WEBSITE_URL: string = nonBlank(import.meta.env.VITE_ZORV_WEBSITE_URL) ?? "https://cinavousa.com";

function nonBlank(value: string | undefined): string | undefined {
  const trimmed = value?.trim();
  return trimmed ? trimmed : undefined;
}
