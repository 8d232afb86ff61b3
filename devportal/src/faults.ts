// Faults that tests switch on through the admin API to see how the app copes
// with a misbehaving portal or object storage. Nothing here is active unless a
// test asked for it, and the admin API exists only when faults are enabled.

export type PartPutFailureMode = "status" | "drop";

export interface PartPutFault {
  remaining: number;
  status: number;
  mode: PartPutFailureMode;
}

export interface JobPatchFault {
  status: 404 | 409;
  // How many PATCHes of the job still meet the fault; null means every one.
  remaining: number | null;
}

export type DelayTarget = "api" | "s3";

export class Faults {
  partPuts: PartPutFault | null = null;
  readonly jobPatches = new Map<string, JobPatchFault>();
  readonly delays: Record<DelayTarget, number> = { api: 0, s3: 0 };

  takePartPut(): { status: number; mode: PartPutFailureMode } | null {
    const fault = this.partPuts;
    if (!fault || fault.remaining <= 0) return null;
    fault.remaining -= 1;
    if (fault.remaining === 0) this.partPuts = null;
    return { status: fault.status, mode: fault.mode };
  }

  takeJobPatch(jobId: string): number | null {
    const fault = this.jobPatches.get(jobId);
    if (!fault) return null;
    if (fault.remaining !== null) {
      fault.remaining -= 1;
      if (fault.remaining <= 0) this.jobPatches.delete(jobId);
    }
    return fault.status;
  }

  async delay(target: DelayTarget): Promise<void> {
    const ms = this.delays[target];
    if (ms > 0) await new Promise((resolve) => setTimeout(resolve, ms));
  }

  clear(): void {
    this.partPuts = null;
    this.jobPatches.clear();
    this.delays.api = 0;
    this.delays.s3 = 0;
  }

  describe() {
    return {
      partPuts: this.partPuts,
      jobPatches: Object.fromEntries(this.jobPatches),
      delays: { ...this.delays },
    };
  }
}
