import { http, HttpResponse } from "msw";
import { beforeEach, describe, expect, it } from "vitest";
import { PORTAL, portalServer, usePortalServer } from "../test/portal";
import { ApiClientError, apiRequest, buildUrl, FILM_LIBRARY_PREFIX, releasesUrl, zorvApi } from "./api";
import { clearProducerAuthSession, useAuthStore } from "./session";

usePortalServer();

interface Seen {
  method: string;
  url: URL;
  authorization: string | null;
  contentType: string | null;
  body: unknown;
}

/** Answers every request with `answer` and records what was sent. */
function recordRequests(answer: () => Response = () => HttpResponse.json({ ok: true })): Seen[] {
  const seen: Seen[] = [];
  portalServer.use(
    http.all(`${PORTAL}/*`, async ({ request }) => {
      const text = await request.text();
      seen.push({
        method: request.method,
        url: new URL(request.url),
        authorization: request.headers.get("authorization"),
        contentType: request.headers.get("content-type"),
        body: text === "" ? undefined : JSON.parse(text),
      });
      return answer();
    }),
  );
  return seen;
}

const producer = { fullName: "Ada Lumen", email: "ada@example.com" };

beforeEach(() => {
  clearProducerAuthSession();
});

describe("apiRequest", () => {
  it("sends the session's bearer token and JSON body, and decodes a JSON answer", async () => {
    useAuthStore.getState().setSession("tok-1", producer);
    const seen = recordRequests(() => HttpResponse.json({ hello: "world" }));
    await expect(apiRequest("/api/v3/x", { method: "POST", body: { a: 1 } })).resolves.toEqual({ hello: "world" });
    expect(seen[0]).toMatchObject({
      method: "POST",
      authorization: "Bearer tok-1",
      contentType: "application/json",
      body: { a: 1 },
    });
  });

  it.each([
    { name: "explicit null token", token: null, expected: null },
    { name: "explicit token", token: "other", expected: "Bearer other" },
    { name: "empty session token", token: undefined, session: "", expected: null },
  ])("authorization with $name", async ({ token, session, expected }) => {
    if (session !== undefined) useAuthStore.setState({ authToken: session });
    else useAuthStore.getState().setSession("session-token", producer);
    const seen = recordRequests();
    await apiRequest("/p", { token });
    expect(seen[0]?.authorization).toBe(expected);
    expect(seen[0]?.contentType).toBeNull();
  });

  it("sends 0 and false, and leaves out null, absent and empty parameters, in map order", () => {
    expect(
      buildUrl("/api/v3/producer/film-library", {
        limit: 0,
        a: null,
        b: undefined,
        c: "",
        offset: false,
        include: "legacy",
      }),
    ).toBe("http://localhost:5002/api/v3/producer/film-library?limit=0&offset=false&include=legacy");
    // Only scheme, host and port of the base matter.
    expect(buildUrl("/a/b", undefined, "https://portal.example:8443/ignored/")).toBe("https://portal.example:8443/a/b");
  });

  it("returns an answer that is not labelled JSON as text", async () => {
    recordRequests(() => new HttpResponse(null, { status: 204 }));
    await expect(apiRequest("/empty")).resolves.toBe("");
  });

  it.each([
    {
      name: "JSON with msg",
      answer: () => HttpResponse.json({ msg: "Invalid credentials", code: 9 }, { status: 400 }),
      message: "Invalid credentials",
      data: { msg: "Invalid credentials", code: 9 },
    },
    {
      name: "JSON without a string msg",
      answer: () => HttpResponse.json({ msg: 42 }, { status: 409 }),
      message: "Request failed with status 409",
      data: { msg: 42 },
    },
    {
      name: "a text body",
      answer: () => HttpResponse.text("upstream exploded", { status: 502 }),
      message: "Request failed with status 502",
      data: "upstream exploded",
    },
    {
      name: "a JSON array",
      answer: () => HttpResponse.json(["msg"], { status: 500 }),
      message: "Request failed with status 500",
      data: ["msg"],
    },
  ])("fails with ApiClientError for $name", async ({ answer, message, data }) => {
    useAuthStore.getState().setSession("tok", producer);
    recordRequests(answer);
    const error = await apiRequest("/fail").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiClientError);
    expect(error).toMatchObject({ name: "ApiClientError", message, data });
    // Only a 401 touches the session.
    expect(useAuthStore.getState().authToken).toBe("tok");
  });

  it("clears the session on 401 before the caller sees the error", async () => {
    useAuthStore.getState().setSession("tok", producer);
    recordRequests(() => HttpResponse.json({ msg: "Session expired" }, { status: 401 }));
    let tokenWhenCaught: string | null = "not caught";
    await apiRequest("/me").catch(() => {
      tokenWhenCaught = useAuthStore.getState().authToken;
    });
    expect(tokenWhenCaught).toBeNull();
    expect(JSON.parse(localStorage.getItem("zorv-transfer:auth") ?? "null")).toEqual({
      state: { authToken: null, producer: null, isAuthenticated: false },
      version: 1,
    });
  });

  it("passes a network failure through and keeps the session", async () => {
    useAuthStore.getState().setSession("tok", producer);
    portalServer.use(http.all(`${PORTAL}/*`, () => HttpResponse.error()));
    const error = await apiRequest("/down").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect(useAuthStore.getState().authToken).toBe("tok");
  });

  it("fails with the decoding error when a JSON-labelled body is not JSON, whatever the status", async () => {
    useAuthStore.getState().setSession("tok", producer);
    for (const status of [200, 401]) {
      recordRequests(() => new HttpResponse("{oops", { status, headers: { "Content-Type": "application/json" } }));
      const error = await apiRequest("/bad").catch((e: unknown) => e);
      expect(error).toBeInstanceOf(SyntaxError);
    }
    expect(useAuthStore.getState().authToken).toBe("tok");
  });
});

describe("zorvApi", () => {
  it("signs in without a token, then stores the session", async () => {
    useAuthStore.getState().setSession("stale", producer);
    const seen = recordRequests(() => HttpResponse.json({ token: "fresh", producer: { ...producer, extra: 1 } }));
    await expect(zorvApi.auth.login({ email: "", password: "" })).resolves.toMatchObject({ token: "fresh" });
    expect(seen[0]).toMatchObject({ method: "POST", authorization: null, body: { email: "", password: "" } });
    expect(seen[0]?.url.pathname).toBe("/api/v3/producer/auth/login");
    expect(useAuthStore.getState()).toMatchObject({
      authToken: "fresh",
      producer: { ...producer, extra: 1 },
      isAuthenticated: true,
    });
  });

  it("a refused sign-in clears the session and stores nothing", async () => {
    useAuthStore.getState().setSession("stale", producer);
    recordRequests(() => HttpResponse.json({ msg: "Wrong password" }, { status: 401 }));
    await expect(zorvApi.auth.login({ email: "a", password: "b" })).rejects.toMatchObject({
      message: "Wrong password",
    });
    expect(useAuthStore.getState().authToken).toBeNull();
  });

  it.each([
    { name: "no token", answer: { producer } },
    { name: "an empty token", answer: { token: "", producer } },
    { name: "a body that is not an object", answer: "ok" },
  ])("a sign-in success with $name fails and leaves the session signed out", async ({ answer }) => {
    recordRequests(() => HttpResponse.json(answer));
    await expect(zorvApi.auth.login({ email: "a", password: "b" })).rejects.toThrow(
      "The portal's sign-in answer carried no token",
    );
    expect(useAuthStore.getState()).toMatchObject({ authToken: null, isAuthenticated: false });
  });

  it("calls every operation at its method and path", async () => {
    useAuthStore.getState().setSession("tok", producer);
    const seen = recordRequests();
    const p = FILM_LIBRARY_PREFIX;
    const calls: Array<[() => Promise<unknown>, string, string, unknown?]> = [
      [() => zorvApi.auth.me(), "GET", "/api/v3/producer/auth/me"],
      [() => zorvApi.filmLibrary.list({ limit: 100, offset: 0, include: "legacy" }), "GET", p],
      [() => zorvApi.filmLibrary.create({ title: "x" }), "POST", `${p}/assets`, { title: "x" }],
      [() => zorvApi.filmLibrary.get("a1"), "GET", `${p}/a1`],
      [() => zorvApi.filmLibrary.playback("a1"), "GET", `${p}/a1/playback`],
      [() => zorvApi.filmLibrary.update("a1", { title: "y" }), "PATCH", `${p}/a1`, { title: "y" }],
      [() => zorvApi.filmLibrary.attach("a1", { k: 1 }), "POST", `${p}/a1/attach`, { k: 1 }],
      [() => zorvApi.filmLibrary.detach("a1"), "POST", `${p}/a1/detach`],
      [() => zorvApi.filmLibrary.delete("a1"), "DELETE", `${p}/a1`],
      [
        () => zorvApi.filmLibrary.analyze("a1", { width: 1920, didReencode: false }),
        "POST",
        `${p}/a1/analyze`,
        { width: 1920, didReencode: false },
      ],
      [() => zorvApi.filmLibrary.presignPoster("a1", 1234), "POST", `${p}/a1/poster/presign`, { contentLength: 1234 }],
      [() => zorvApi.filmLibrary.completePoster("a1"), "POST", `${p}/a1/poster/complete`],
      [
        () => zorvApi.filmLibrary.startMultipart("a1", { contentType: "video/mp4", contentLength: 9 }),
        "POST",
        `${p}/a1/multipart`,
        { contentType: "video/mp4", contentLength: 9 },
      ],
      [
        () => zorvApi.filmLibrary.presignParts("s1", { partNumbers: [1, 2] }),
        "POST",
        `${p}/multipart/s1/presign`,
        { partNumbers: [1, 2] },
      ],
      [
        () => zorvApi.filmLibrary.registerPart("s1", { partNumber: 1, etag: "e", sizeBytes: 5 }),
        "POST",
        `${p}/multipart/s1/parts`,
        { partNumber: 1, etag: "e", sizeBytes: 5 },
      ],
      [
        () => zorvApi.filmLibrary.completeMultipart("s1", { parts: [{ partNumber: 1, etag: "e" }] }),
        "POST",
        `${p}/multipart/s1/complete`,
        { parts: [{ partNumber: 1, etag: "e" }] },
      ],
      [() => zorvApi.filmLibrary.abortMultipart("s1"), "POST", `${p}/multipart/s1/abort`],
      [() => zorvApi.filmLibrary.queue.list(), "GET", `${p}/queue`],
      [
        () =>
          zorvApi.filmLibrary.queue.enqueue({ title: "t", notes: null, originalFilename: "f.mov", clientLocalId: "c" }),
        "POST",
        `${p}/queue`,
        { title: "t", notes: null, originalFilename: "f.mov", clientLocalId: "c" },
      ],
      [
        () => zorvApi.filmLibrary.queue.update("j1", { progressPercent: 5 }),
        "PATCH",
        `${p}/queue/j1`,
        { progressPercent: 5 },
      ],
      [() => zorvApi.filmLibrary.queue.reorder({ order: ["j1"] }), "POST", `${p}/queue/reorder`, { order: ["j1"] }],
      [() => zorvApi.filmLibrary.queue.cancel("j1"), "POST", `${p}/queue/j1/cancel`],
    ];
    for (const [call] of calls) await call();
    expect(seen.map((s) => [s.method, s.url.pathname, s.body])).toEqual(
      calls.map(([, m, path, body]) => [m, path, body]),
    );
    expect(seen.every((s) => s.authorization === "Bearer tok")).toBe(true);
    expect(seen[1]?.url.search).toBe("?limit=100&offset=0&include=legacy");
  });

  it("uses a per-call token where given, and inserts identifiers as single segments", async () => {
    useAuthStore.getState().setSession("tok", producer);
    const seen = recordRequests();
    await zorvApi.filmLibrary.get("a/b?c", "override");
    expect(seen[0]?.authorization).toBe("Bearer override");
    expect(seen[0]?.url.pathname).toBe(`${FILM_LIBRARY_PREFIX}/a%2Fb%3Fc`);
  });
});

describe("release manifest address", () => {
  it.each([
    ["http://localhost:5002", "http://localhost:5002/api/v3/zorv-transfer/releases"],
    ["http://localhost:5002/", "http://localhost:5002/api/v3/zorv-transfer/releases"],
  ])("%s", (base, expected) => {
    expect(releasesUrl(base)).toBe(expected);
  });
});
