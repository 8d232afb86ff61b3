import path from "node:path";
import { JsonFile } from "../jsonFile.js";

// The portal's records. They are kept in memory and written out in full after
// every change (see JsonFile), which is plenty for one development machine.

export const PIPELINE_STAGES = [
  "queued",
  "analyzing",
  "compressing",
  "ready_to_upload",
  "uploading",
  "verifying",
  "completed",
  "failed",
  "cancelled",
  "paused",
] as const;
export type PipelineStage = (typeof PIPELINE_STAGES)[number];

export const WORKING_STAGES: readonly PipelineStage[] = [
  "analyzing",
  "compressing",
  "ready_to_upload",
  "uploading",
  "verifying",
];

export interface ProducerRecord {
  id: string;
  email: string;
  fullName: string;
  passwordHash: string;
  createdAt: string;
}

export interface TokenRecord {
  // SHA-256 of the token: the data folder never holds a usable token.
  hash: string;
  producerId: string;
  createdAt: string;
  expiresAt: string;
  revokedAt: string | null;
}

export interface AnalysisFacts {
  originalSizeBytes: number | null;
  optimizedSizeBytes: number | null;
  durationSeconds: number | null;
  width: number | null;
  height: number | null;
  frameRate: number | null;
  originalVideoCodec: string | null;
  originalAudioCodec: string | null;
  optimizedVideoCodec: string | null;
  videoBitrateBps: number | null;
  audioBitrateBps: number | null;
  didReencode: boolean | null;
  contentType: string | null;
}

export interface AssetRecord extends AnalysisFacts {
  id: string;
  producerId: string;
  title: string;
  originalFilename: string;
  notes: string | null;
  status: string;
  catalogSource: string;
  s3Key: string | null;
  posterS3Key: string | null;
  // Where a presigned poster upload goes until it is confirmed.
  pendingPoster: { key: string; contentLength: number; contentType: string } | null;
  uploadCompletedAt: string | null;
  analyzedAt: string | null;
  attachment: unknown;
  createdAt: string;
  updatedAt: string;
}

export interface JobRecord {
  id: string;
  producerId: string;
  assetId: string;
  pipelineStage: PipelineStage;
  queuePosition: number;
  clientLocalId: string | null;
  progressPercent: number;
  stageLabel: string;
  errorCode: string | null;
  errorMessage: string | null;
  metadata: Record<string, unknown>;
  title: string;
  originalFilename: string;
  startedAt: string | null;
  completedAt: string | null;
  cancelledAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface SessionRecord {
  id: string;
  producerId: string;
  assetId: string;
  key: string;
  uploadId: string;
  contentType: string;
  contentLength: number;
  partSizeBytes: number;
  totalParts: number;
  parts: Record<string, { etag: string; sizeBytes: number; registeredAt: string }>;
  status: "open" | "completed" | "aborted";
  createdAt: string;
  updatedAt: string;
}

export interface PortalState {
  version: 1;
  producers: ProducerRecord[];
  tokens: TokenRecord[];
  assets: AssetRecord[];
  jobs: JobRecord[];
  sessions: SessionRecord[];
}

const emptyState = (): PortalState => ({ version: 1, producers: [], tokens: [], assets: [], jobs: [], sessions: [] });

export class Records {
  state: PortalState;
  private readonly file: JsonFile<PortalState>;

  constructor(dataDir: string) {
    this.file = new JsonFile<PortalState>(path.join(dataDir, "portal.json"));
    this.state = this.file.read(emptyState);
    if (this.state.version !== 1)
      throw new Error(`Unknown portal data version ${String(this.state.version)}; reset the data folder`);
  }

  save(): void {
    this.file.write(this.state);
  }

  reset(): void {
    this.state = emptyState();
    this.save();
  }
}
