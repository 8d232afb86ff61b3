import { DEFAULT_API_BASE_URL } from "./config";
import type {
  CompleteMultipartBody,
  EnqueueFilmUploadBody,
  EnqueueFilmUploadResponse,
  FilmLibraryAnalysis,
  FilmLibraryAssetResponse,
  FilmLibraryListPage,
  FilmLibraryListParams,
  FilmLibraryPlaybackResponse,
  FilmUploadQueueJobPatch,
  FilmUploadQueueJobResponse,
  FilmUploadQueueSnapshot,
  LoginCredentials,
  LoginResponse,
  PresignPartsBody,
  PresignPartsResponse,
  PresignPosterResponse,
  ProducerMeResponse,
  RegisterPartBody,
  StartMultipartBody,
  StartMultipartResponse,
} from "./records";
import { clearProducerAuthSession, getProducerAuthToken, useAuthStore } from "./session";

export const API_BASE_URL: string = DEFAULT_API_BASE_URL;
export const FILM_LIBRARY_PREFIX = "/api/v3/producer/film-library";
export const ZORV_TRANSFER_RELEASES_URL = releasesUrl(API_BASE_URL);

export function releasesUrl(baseUrl: string): string {
  return `${baseUrl.replace(/\/$/, "")}/api/v3/zorv-transfer/releases`;
}

/** The error of a failed portal answer: its status and decoded body. */
export class ApiClientError extends Error {
  readonly status: number;
  readonly data: unknown;

  constructor(message: string, status: number, data: unknown) {
    super(message);
    this.name = "ApiClientError";
    this.status = status;
    this.data = data;
  }
}

export type QueryValue = string | number | boolean | null | undefined;

export interface ApiRequestOptions {
  method?: string;
  /** Any JSON value; absent means no body. */
  body?: unknown;
  query?: Record<string, QueryValue>;
  /** Defaults to the session's token; an explicit null sends none. */
  token?: string | null;
  headers?: Record<string, string>;
}

/** Resolves the path against the portal's base URL and appends every query value that is set. */
export function buildUrl(path: string, query?: Record<string, QueryValue>, baseUrl: string = API_BASE_URL): string {
  const url = new URL(path, baseUrl);
  for (const [name, value] of Object.entries(query ?? {})) {
    if (value === null || value === undefined || value === "") continue;
    url.searchParams.set(name, String(value));
  }
  return url.toString();
}

/** Decodes an answer: JSON when it is labelled so, text otherwise. */
export async function parseResponse(response: Response): Promise<unknown> {
  const contentType = response.headers.get("content-type") ?? "";
  if (contentType.includes("application/json")) return response.json();
  return response.text();
}

export async function apiRequest<T>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = { ...options.headers };
  const token = options.token === undefined ? getProducerAuthToken() : options.token;
  if (typeof token === "string" && token !== "") headers.Authorization = `Bearer ${token}`;
  const init: RequestInit = { method: options.method ?? "GET", headers };
  if (options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(options.body);
  }

  const response = await fetch(buildUrl(path, options.query), init);
  const data = await parseResponse(response);
  if (!response.ok) {
    const record =
      data !== null && typeof data === "object" && !Array.isArray(data) ? (data as Record<string, unknown>) : {};
    const message = typeof record.msg === "string" ? record.msg : `Request failed with status ${response.status}`;
    // The session goes first, so whoever sees this error already sees the
    // signed-out state.
    if (response.status === 401) clearProducerAuthSession();
    throw new ApiClientError(message, response.status, data);
  }
  return data as T;
}

export const LOGIN_ANSWER_WITHOUT_TOKEN = "The portal's sign-in answer carried no token";

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Sign-out: the portal is not told; the session is simply dropped. */
export function clearProducerToken(): void {
  clearProducerAuthSession();
}

const segment = (id: string) => encodeURIComponent(id);
const asset = (assetId: string) => `${FILM_LIBRARY_PREFIX}/${segment(assetId)}`;
const multipart = (sessionId: string) => `${FILM_LIBRARY_PREFIX}/multipart/${segment(sessionId)}`;

export const zorvApi = {
  auth: {
    async login(credentials: LoginCredentials): Promise<LoginResponse> {
      const answer = await apiRequest<LoginResponse>("/api/v3/producer/auth/login", {
        method: "POST",
        body: { email: credentials.email, password: credentials.password },
        token: null,
      });
      // A success without a token would leave a session that claims to be
      // signed in and cannot send a single request; it counts as a failure.
      const token = isRecord(answer) ? answer.token : undefined;
      if (typeof token !== "string" || token === "") throw new Error(LOGIN_ANSWER_WITHOUT_TOKEN);
      const producer = isRecord(answer.producer) ? answer.producer : null;
      useAuthStore.getState().setSession(token, producer);
      return answer;
    },
    me(): Promise<ProducerMeResponse> {
      return apiRequest<ProducerMeResponse>("/api/v3/producer/auth/me");
    },
  },
  filmLibrary: {
    list(params: FilmLibraryListParams = {}, token?: string | null): Promise<FilmLibraryListPage> {
      return apiRequest(FILM_LIBRARY_PREFIX, {
        query: { limit: params.limit, offset: params.offset, status: params.status, include: params.include },
        token,
      });
    },
    create(body: unknown, token?: string | null): Promise<unknown> {
      return apiRequest(`${FILM_LIBRARY_PREFIX}/assets`, { method: "POST", body, token });
    },
    get(assetId: string, token?: string | null): Promise<FilmLibraryAssetResponse> {
      return apiRequest(asset(assetId), { token });
    },
    playback(assetId: string, token?: string | null): Promise<FilmLibraryPlaybackResponse> {
      return apiRequest(`${asset(assetId)}/playback`, { token });
    },
    update(assetId: string, body: unknown, token?: string | null): Promise<unknown> {
      return apiRequest(asset(assetId), { method: "PATCH", body, token });
    },
    attach(assetId: string, body: unknown): Promise<unknown> {
      return apiRequest(`${asset(assetId)}/attach`, { method: "POST", body });
    },
    detach(assetId: string): Promise<unknown> {
      return apiRequest(`${asset(assetId)}/detach`, { method: "POST" });
    },
    delete(assetId: string, token?: string | null): Promise<unknown> {
      return apiRequest(asset(assetId), { method: "DELETE", token });
    },
    analyze(assetId: string, analysis: FilmLibraryAnalysis, token?: string | null): Promise<unknown> {
      return apiRequest(`${asset(assetId)}/analyze`, { method: "POST", body: analysis, token });
    },
    presignPoster(assetId: string, contentLength: number, token?: string | null): Promise<PresignPosterResponse> {
      return apiRequest(`${asset(assetId)}/poster/presign`, { method: "POST", body: { contentLength }, token });
    },
    completePoster(assetId: string, token?: string | null): Promise<unknown> {
      return apiRequest(`${asset(assetId)}/poster/complete`, { method: "POST", token });
    },
    startMultipart(assetId: string, body: StartMultipartBody, token?: string | null): Promise<StartMultipartResponse> {
      return apiRequest(`${asset(assetId)}/multipart`, { method: "POST", body, token });
    },
    presignParts(sessionId: string, body: PresignPartsBody, token?: string | null): Promise<PresignPartsResponse> {
      return apiRequest(`${multipart(sessionId)}/presign`, { method: "POST", body, token });
    },
    registerPart(sessionId: string, body: RegisterPartBody, token?: string | null): Promise<unknown> {
      return apiRequest(`${multipart(sessionId)}/parts`, { method: "POST", body, token });
    },
    completeMultipart(sessionId: string, body: CompleteMultipartBody, token?: string | null): Promise<unknown> {
      return apiRequest(`${multipart(sessionId)}/complete`, { method: "POST", body, token });
    },
    abortMultipart(sessionId: string, token?: string | null): Promise<unknown> {
      return apiRequest(`${multipart(sessionId)}/abort`, { method: "POST", token });
    },
    queue: {
      list(token?: string | null): Promise<FilmUploadQueueSnapshot> {
        return apiRequest(`${FILM_LIBRARY_PREFIX}/queue`, { token });
      },
      enqueue(body: EnqueueFilmUploadBody, token?: string | null): Promise<EnqueueFilmUploadResponse> {
        return apiRequest(`${FILM_LIBRARY_PREFIX}/queue`, { method: "POST", body, token });
      },
      update(jobId: string, patch: FilmUploadQueueJobPatch, token?: string | null): Promise<unknown> {
        return apiRequest(`${FILM_LIBRARY_PREFIX}/queue/${segment(jobId)}`, { method: "PATCH", body: patch, token });
      },
      reorder(body: unknown, token?: string | null): Promise<unknown> {
        return apiRequest(`${FILM_LIBRARY_PREFIX}/queue/reorder`, { method: "POST", body, token });
      },
      cancel(jobId: string, token?: string | null): Promise<FilmUploadQueueJobResponse> {
        return apiRequest(`${FILM_LIBRARY_PREFIX}/queue/${segment(jobId)}/cancel`, { method: "POST", token });
      },
    },
  },
} as const;
