import { vi } from "vitest";
import { FILM_LIBRARY_PREFIX } from "../../core/api";

// The portal at the fetch boundary, without a network stack: the page's fetch
// is replaced by a router over film-library paths. Being plain promises, it
// stays deterministic under fake timers. Unknown routes answer 404 loudly.

export interface PortalRequest {
  method: string;
  /** The path below the film-library prefix, such as "/queue/job-1". */
  path: string;
  body: unknown;
  query: URLSearchParams;
  /** Date.now() when the request was made (fake time under fake timers). */
  at: number;
}

export interface PortalReply {
  status: number;
  body?: unknown;
}

export type PortalHandler = (request: PortalRequest, match: RegExpExecArray) => unknown;

export const reply = (status: number, body: unknown = {}): PortalReply => ({ status, body });

function isReply(value: unknown): value is PortalReply {
  return value !== null && typeof value === "object" && "status" in value && Object.keys(value).length <= 2;
}

export interface FakePortal {
  requests: PortalRequest[];
  on(method: string, path: string | RegExp, handler: PortalHandler): void;
  /** Requests as "METHOD /path" lines, for order assertions. */
  lines(): string[];
}

export function installFakePortal(log?: string[]): FakePortal {
  const requests: PortalRequest[] = [];
  const routes: Array<{ method: string; pattern: RegExp; handler: PortalHandler }> = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    const path = url.pathname.startsWith(FILM_LIBRARY_PREFIX)
      ? url.pathname.slice(FILM_LIBRARY_PREFIX.length) || "/"
      : url.pathname;
    const request: PortalRequest = { method, path, body, query: url.searchParams, at: Date.now() };
    requests.push(request);
    log?.push(`${method} ${path}`);
    for (let i = routes.length - 1; i >= 0; i -= 1) {
      const route = routes[i]!;
      const match = route.method === method ? route.pattern.exec(path) : null;
      if (!match) continue;
      const answer = await route.handler(request, match);
      const { status, body: answerBody } = isReply(answer) ? answer : { status: 200, body: answer ?? {} };
      return new Response(JSON.stringify(answerBody ?? {}), {
        status,
        headers: { "content-type": "application/json" },
      });
    }
    return new Response(JSON.stringify({ msg: `no fake for ${method} ${path}` }), {
      status: 404,
      headers: { "content-type": "application/json" },
    });
  });
  vi.stubGlobal("fetch", fetchMock);
  return {
    requests,
    on(method, path, handler) {
      const pattern = typeof path === "string" ? new RegExp(`^${path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) : path;
      routes.push({ method, pattern, handler });
    },
    lines: () => requests.map((request) => `${request.method} ${request.path}`),
  };
}
