import { useState } from "react";
import type { FilmUploadQueueJob } from "../../core/records";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { useCancelFilmUploadQueueJob } from "../../pipeline/queueQueries";
import { Button } from "../elements/button";
import { cn } from "../elements/cn";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../elements/dialog";
import { CircleXIcon, Spinner, VideoIcon } from "../elements/icons";
import { Progress } from "../elements/progress";
import { useMonotonicQueueJobProgress } from "../library/hooks";
import { capitalizeWords, isActiveFilmUploadQueueJob } from "../library/rules";
import { stageLabelForJob } from "./files";

export const CANCEL_FAILED_MESSAGE = "Could not cancel this upload.";

export function jobDisplayTitle(job: FilmUploadQueueJob): string {
  const title = typeof job.asset?.title === "string" ? job.asset.title.trim() : "";
  return title || (typeof job.originalFilename === "string" ? job.originalFilename : "") || "Untitled upload";
}

/** One row of "In progress": the job's stage and percentage, and a way to cancel it while it runs. */
export function UploadingItem({ job }: { job: FilmUploadQueueJob }) {
  const title = jobDisplayTitle(job);
  const percent = useMonotonicQueueJobProgress(job);
  const cancel = useCancelFilmUploadQueueJob();
  const removeByJobId = useLocalQueueFilesStore((state) => state.removeByJobId);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);

  const stage = job.pipelineStage;
  const errorMessage = typeof job.errorMessage === "string" ? job.errorMessage : "";
  const failedWithMessage = stage === "failed" && errorMessage !== "";
  const statusText = failedWithMessage ? errorMessage : stageLabelForJob(stage, job.stageLabel);
  const barValue = stage === "completed" || stage === "cancelled" ? 100 : percent;

  const closeConfirm = () => {
    setConfirmOpen(false);
    setErrorText(null);
  };

  const confirmCancel = () => {
    setErrorText(null);
    cancel.mutate(job.id, {
      onSuccess: () => {
        removeByJobId(job.id);
        closeConfirm();
      },
      onError: (failure) => {
        setErrorText(failure instanceof Error && failure.message ? failure.message : CANCEL_FAILED_MESSAGE);
      },
    });
  };

  return (
    <div className="flex gap-2 rounded-lg border-[0.5px] border-gray-500/50 p-4" data-slot="uploading-item">
      <div className="flex shrink-0 items-center justify-center self-start rounded-lg border border-white/10 bg-gray-500/50 p-2">
        <VideoIcon className="size-8 text-gray-400" strokeWidth={1} />
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex items-start justify-between gap-2">
          <div className="flex min-w-0 flex-col">
            <span className="truncate text-sm text-gray-200">{title}</span>
            <span className="text-xs text-gray-400">{percent}%</span>
          </div>
          <div className="flex shrink-0 items-center gap-2">
            <span
              data-slot="job-status"
              className={cn("shrink-0 text-xs", stage === "failed" ? "text-red-400" : "text-gray-400")}
            >
              {capitalizeWords(statusText)}
            </span>
            {isActiveFilmUploadQueueJob(job) ? (
              <button
                type="button"
                aria-label={`Cancel upload for ${title}`}
                disabled={cancel.isPending}
                onClick={() => {
                  setErrorText(null);
                  setConfirmOpen(true);
                }}
                className="flex cursor-pointer items-center text-gray-400 hover:text-red-500 disabled:cursor-default"
              >
                {cancel.isPending ? <Spinner className="size-4" /> : <CircleXIcon className="size-4" />}
              </button>
            ) : null}
          </div>
        </div>
        <Progress value={barValue} />
      </div>

      <Dialog
        open={confirmOpen}
        onOpenChange={(open) => {
          // While the cancel request is out, the question stays.
          if (!open && !cancel.isPending) closeConfirm();
        }}
      >
        <DialogContent
          className="sm:max-w-md"
          showCloseButton={!cancel.isPending}
          onEscapeKeyDown={(event) => cancel.isPending && event.preventDefault()}
          onPointerDownOutside={(event) => cancel.isPending && event.preventDefault()}
        >
          <DialogHeader>
            <DialogTitle>Cancel upload?</DialogTitle>
            <DialogDescription>
              This stops the queue job for “{title}”. Any encode or upload in progress on this device may keep running
              until you quit the app; the library entry will be marked cancelled.
            </DialogDescription>
          </DialogHeader>
          {errorText ? (
            <p role="alert" className="text-sm text-red-400">
              {errorText}
            </p>
          ) : null}
          <DialogFooter>
            <Button variant="outline" disabled={cancel.isPending} onClick={closeConfirm}>
              Keep uploading
            </Button>
            <Button variant="destructive" disabled={cancel.isPending} onClick={confirmCancel}>
              {cancel.isPending ? <Spinner /> : null}
              {cancel.isPending ? "Cancelling…" : "Cancel upload"}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
