// Records exchanged with the portal. Only the members the application reads
// are typed; everything else is kept as the portal sent it.

/** The signed-in producer's profile, stored whole in the session. */
export interface Producer {
  fullName?: string;
  email?: string;
  [member: string]: unknown;
}

export interface LoginCredentials {
  email: string;
  password: string;
}

export interface LoginResponse {
  token: string;
  producer: Producer;
  [member: string]: unknown;
}

export interface ProducerMeResponse {
  producer?: Producer;
  [member: string]: unknown;
}

export type FilmLibraryStatus =
  "draft" | "analyzing" | "uploading" | "ready" | "uploaded" | "attached" | "failed" | "cancelled";

export interface FilmLibraryAsset {
  id?: string;
  title?: string;
  originalFilename?: string;
  notes?: string | null;
  /** One of `FilmLibraryStatus`; other values can occur. */
  status?: FilmLibraryStatus | (string & {});
  catalogSource?: string;
  s3Key?: string | null;
  posterS3Key?: string | null;
  posterUrl?: string | null;
  uploadCompletedAt?: string | null;
  createdAt?: string;
  originalSizeBytes?: number | null;
  optimizedSizeBytes?: number | null;
  [member: string]: unknown;
}

export interface FilmLibraryListPage {
  /** A missing array counts as empty. */
  items?: FilmLibraryAsset[];
  total?: number;
}

export interface FilmLibraryListParams {
  limit?: number | null;
  offset?: number | null;
  status?: string | null;
  include?: string | null;
}

export interface FilmLibraryAssetResponse {
  asset: FilmLibraryAsset;
}

export interface FilmLibraryPlaybackResponse {
  playbackUrl: string;
}

export interface MultipartSession {
  id: string;
  partSizeBytes: number;
  totalParts: number;
}

export interface StartMultipartBody {
  contentType: string;
  contentLength: number;
}

export interface StartMultipartResponse {
  session: MultipartSession;
}

export interface PresignPartsBody {
  partNumbers: number[];
}

export interface PresignedPart {
  partNumber: number;
  uploadUrl: string;
}

export interface PresignPartsResponse {
  parts: PresignedPart[];
}

export interface RegisterPartBody {
  partNumber: number;
  etag: string;
  sizeBytes: number;
}

export interface CompleteMultipartBody {
  parts: Array<{ partNumber: number; etag: string }>;
}

export interface PresignPosterResponse {
  uploadUrl: string;
  contentType?: string;
}

/** The technical facts of a delivered film; members without a value are left out. */
export interface FilmLibraryAnalysis {
  originalFilename?: string;
  originalSizeBytes?: number;
  optimizedSizeBytes?: number;
  durationSeconds?: number;
  width?: number;
  height?: number;
  frameRate?: number;
  originalVideoCodec?: string;
  originalAudioCodec?: string;
  optimizedVideoCodec?: string;
  videoBitrateBps?: number;
  audioBitrateBps?: number;
  didReencode?: boolean;
  contentType?: string;
}

export type PipelineStage =
  | "queued"
  | "analyzing"
  | "compressing"
  | "ready_to_upload"
  | "uploading"
  | "verifying"
  | "completed"
  | "failed"
  | "cancelled"
  | "paused";

export interface FilmUploadQueueJob {
  id: string;
  assetId: string;
  pipelineStage: PipelineStage;
  queuePosition: number;
  clientLocalId?: string | null;
  progressPercent?: number;
  stageLabel?: string;
  errorCode?: string | null;
  errorMessage?: string | null;
  metadata?: Record<string, unknown>;
  startedAt?: string | null;
  asset?: { title?: string; [member: string]: unknown } | null;
  originalFilename?: string;
  [member: string]: unknown;
}

export interface FilmUploadQueueSnapshot {
  /** A missing array counts as empty. */
  items?: FilmUploadQueueJob[];
}

export interface EnqueueFilmUploadBody {
  title: string;
  notes: string | null;
  originalFilename: string;
  clientLocalId: string;
}

export interface EnqueueFilmUploadResponse {
  job: FilmUploadQueueJob;
  asset: FilmLibraryAsset;
}

export interface FilmUploadQueueJobPatch {
  pipelineStage?: PipelineStage;
  progressPercent?: number;
  stageLabel?: string;
  errorCode?: string | null;
  errorMessage?: string | null;
  metadata?: Record<string, unknown>;
}

export interface FilmUploadQueueJobResponse {
  job: FilmUploadQueueJob;
}
