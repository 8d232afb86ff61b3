// Serving the built UI from its output folder with the desktop host's lookup:
// the path, the path + ".html", the path + "/index.html", and finally
// "index.html", so that every client-side route yields the start page.
import fsp from "node:fs/promises";
import path from "node:path";

const CONTENT_TYPES = new Map([
  [".html", "text/html; charset=utf-8"],
  [".js", "text/javascript; charset=utf-8"],
  [".mjs", "text/javascript; charset=utf-8"],
  [".css", "text/css; charset=utf-8"],
  [".json", "application/json; charset=utf-8"],
  [".map", "application/json; charset=utf-8"],
  [".svg", "image/svg+xml"],
  [".webp", "image/webp"],
  [".png", "image/png"],
  [".jpg", "image/jpeg"],
  [".jpeg", "image/jpeg"],
  [".gif", "image/gif"],
  [".ico", "image/x-icon"],
  [".woff", "font/woff"],
  [".woff2", "font/woff2"],
  [".ttf", "font/ttf"],
  [".txt", "text/plain; charset=utf-8"],
  [".wasm", "application/wasm"],
]);

export function uiContentType(filePath) {
  return CONTENT_TYPES.get(path.extname(filePath).toLowerCase()) ?? "application/octet-stream";
}

/**
 * Finds the file of the UI folder that answers a request path.
 * @param {string} uiRoot canonical UI output folder
 * @param {string} requestPath the URL's path, without query and fragment, still percent-encoded
 * @returns {Promise<string | null>} absolute file path, or null when not even index.html exists
 */
export async function findUiFile(uiRoot, requestPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(requestPath);
  } catch {
    decoded = null;
  }
  const candidates = [];
  if (decoded !== null && decoded !== "/" && !decoded.includes("\0")) {
    const trimmed = decoded.replace(/\/+$/, "");
    candidates.push(trimmed, `${trimmed}.html`, `${trimmed}/index.html`);
  }
  candidates.push("/index.html");

  for (const candidate of candidates) {
    const file = await regularFileWithin(uiRoot, candidate);
    if (file) return file;
  }
  return null;
}

async function regularFileWithin(root, requestPath) {
  // Joining onto the root after normalising as an absolute path keeps ".." at the root.
  const joined = path.join(root, path.posix.normalize(`/${requestPath}`));
  try {
    const real = await fsp.realpath(joined);
    const relative = path.relative(root, real);
    if (relative === "" || relative.startsWith(`..${path.sep}`) || relative === ".." || path.isAbsolute(relative)) {
      return null;
    }
    const stat = await fsp.stat(real);
    return stat.isFile() ? real : null;
  } catch {
    return null;
  }
}

/**
 * Places a script before everything else of an HTML document: right after the
 * head's opening tag, else after the html tag, else at the very start.
 * @param {string} html
 * @param {string} scriptTag
 */
export function injectFirstScript(html, scriptTag) {
  for (const pattern of [/<head(\s[^>]*)?>/i, /<html(\s[^>]*)?>/i]) {
    const match = pattern.exec(html);
    if (match) {
      const at = match.index + match[0].length;
      return html.slice(0, at) + scriptTag + html.slice(at);
    }
  }
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  const at = doctype ? doctype[0].length : 0;
  return html.slice(0, at) + scriptTag + html.slice(at);
}
