import type { ReleaseSettings } from "../config.js";

// The release manifest that the app's update notice reads, and the page it
// sends producers to.

export function releaseManifest(settings: ReleaseSettings, publicBaseUrl: string) {
  const latest = { version: settings.version, summary: settings.summary, releasedAt: settings.releasedAt };
  return {
    productName: settings.productName,
    downloadPageUrl: settings.downloadPageUrl ?? `${publicBaseUrl}/downloads`,
    latest,
    history: [latest],
  };
}

const escapeHtml = (value: string) =>
  value.replace(/[<>&"']/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;", "'": "&#39;" })[c]!);

export function downloadPage(settings: ReleaseSettings): string {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(settings.productName)} downloads</title></head>
<body>
<h1>${escapeHtml(settings.productName)}</h1>
<p>Latest release: v${escapeHtml(settings.version)} (${escapeHtml(settings.releasedAt.slice(0, 10))})</p>
<p>${escapeHtml(settings.summary)}</p>
<p>This is the development portal: builds of the app come from this repository's <code>make build</code>.</p>
</body></html>
`;
}
