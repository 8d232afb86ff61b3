import { useState } from "react";
import { textOf } from "../../core/portalValues";
import type { FilmLibraryAsset } from "../../core/records";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { useDeleteFilmLibraryAsset } from "../../pipeline/queueQueries";
import { Button } from "../elements/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../elements/dialog";
import { CloudIcon, DownloadIcon, Spinner, TrashIcon } from "../elements/icons";
import { useLocalCloudUpload } from "../library/hooks";
import { formatLibraryDate } from "../library/rules";
import { useAttachmentStore } from "./attachmentStore";
import { DOWNLOAD_FAILED_MESSAGE, downloadFilmLibraryAsset } from "./download";
import { useFilmLibraryPlaybackUrl, useLocalFilePath } from "./playback";
import { VideoPlayer } from "./VideoPlayer";

export const DELETE_FAILED_MESSAGE = "Could not delete this title.";
export const ATTACHED_DELETE_TOOLTIP = "Detach from your submission before deleting.";

/** The detail dialog of the film last opened from the dashboard. */
export function UploadModal() {
  const attachment = useAttachmentStore((state) => state.attachment);
  const modalOpen = useAttachmentStore((state) => state.modalOpen);
  const setModalOpen = useAttachmentStore((state) => state.setModalOpen);
  const close = () => setModalOpen(false);

  return (
    <Dialog open={modalOpen && attachment !== null} onOpenChange={(open) => (open ? undefined : close())}>
      {attachment ? (
        <DialogContent className="max-h-[calc(100vh-2rem)] overflow-y-auto sm:max-w-lg">
          {/* A fresh body per film: its error, confirmation and download flag start afresh. */}
          <UploadModalBody key={attachment.id ?? ""} asset={attachment} close={close} />
        </DialogContent>
      ) : null}
    </Dialog>
  );
}

export function FilmLibraryVideoPlayer({ asset, className }: { asset: FilmLibraryAsset; className?: string }) {
  const playback = useFilmLibraryPlaybackUrl(asset);
  return (
    <VideoPlayer
      src={playback.playbackUrl}
      poster={playback.posterUrl}
      isLoading={playback.isLoading}
      error={playback.error}
      className={className}
    />
  );
}

/** Failures that are error objects carry a message worth showing; native ones arrive as bare strings. */
function downloadErrorText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : DOWNLOAD_FAILED_MESSAGE;
}

export function UploadModalBody({ asset, close }: { asset: FilmLibraryAsset; close(): void }) {
  const delivery = useLocalCloudUpload(asset);
  const localPath = useLocalFilePath(asset.id);
  const removeByAssetId = useLocalQueueFilesStore((state) => state.removeByAssetId);
  const setAttachment = useAttachmentStore((state) => state.setAttachment);
  const deletion = useDeleteFilmLibraryAsset();
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [downloading, setDownloading] = useState(false);

  const title = textOf(asset.title);
  const created = formatLibraryDate(asset.createdAt);
  const uploaded = formatLibraryDate(asset.uploadCompletedAt);
  const isPortalCatalogued = asset.catalogSource === "portal";
  const isAttached = asset.status === "attached";
  const canDownload = delivery.storageType === "cloud" || localPath !== null;

  const download = async () => {
    setErrorText(null);
    setDownloading(true);
    try {
      await downloadFilmLibraryAsset(asset, localPath);
    } catch (failure) {
      setErrorText(downloadErrorText(failure));
    } finally {
      setDownloading(false);
    }
  };

  const confirmDelete = () => {
    setErrorText(null);
    deletion.mutate(asset.id ?? "", {
      onSuccess: () => {
        if (asset.id) removeByAssetId(asset.id);
        setAttachment(null);
        setConfirmOpen(false);
        close();
      },
      onError: (failure) => {
        setErrorText(failure instanceof Error && failure.message ? failure.message : DELETE_FAILED_MESSAGE);
      },
    });
  };

  const errorLine = errorText ? (
    <p role="alert" className="text-sm text-red-400">
      {errorText}
    </p>
  ) : null;

  return (
    <>
      <DialogHeader>
        <DialogTitle className="pr-6 text-base font-bold">
          {title} <span className="text-sm font-normal text-gray-400">( {textOf(asset.originalFilename)} )</span>
        </DialogTitle>
        <DialogDescription asChild>
          <div className="flex flex-wrap items-center gap-2 text-sm text-gray-400">
            {textOf(asset.notes) ? <span>{textOf(asset.notes)}</span> : null}
            {delivery.showPipelineProgress ? (
              <span className="flex items-center gap-1 text-[oklch(66.6%_0.179_58.318)]/90" data-slot="pipeline-label">
                <Spinner className="size-3" />
                {delivery.etaLabel}
              </span>
            ) : delivery.storageType === "cloud" ? (
              <span className="flex items-center gap-1">
                <CloudIcon className="size-4" />
                In library
              </span>
            ) : null}
            <span>
              {created} - {uploaded ? `Uploaded at ${uploaded}` : "Uploading..."}
            </span>
          </div>
        </DialogDescription>
      </DialogHeader>

      <FilmLibraryVideoPlayer asset={asset} className="w-full" />

      {errorLine}

      <DialogFooter className="flex-row items-center justify-between sm:justify-between">
        <div>
          {isPortalCatalogued ? null : (
            <span title={isAttached ? ATTACHED_DELETE_TOOLTIP : undefined} className="inline-flex">
              <Button
                variant="destructive"
                disabled={deletion.isPending || isAttached}
                onClick={() => {
                  setErrorText(null);
                  setConfirmOpen(true);
                }}
              >
                <TrashIcon />
                Delete
              </Button>
            </span>
          )}
        </div>
        <div>
          {canDownload ? (
            <Button variant="outline" disabled={downloading} onClick={() => void download()}>
              {downloading ? <Spinner /> : <DownloadIcon />}
              {downloading ? "Downloading…" : "Download"}
            </Button>
          ) : null}
        </div>
      </DialogFooter>

      <Dialog
        open={confirmOpen}
        onOpenChange={(open) => {
          // A delete under way must finish before the question can go away.
          if (!open && !deletion.isPending) setConfirmOpen(false);
        }}
      >
        <DialogContent
          className="sm:max-w-md"
          showCloseButton={!deletion.isPending}
          onEscapeKeyDown={(event) => deletion.isPending && event.preventDefault()}
          onPointerDownOutside={(event) => deletion.isPending && event.preventDefault()}
        >
          <DialogHeader>
            <DialogTitle>Delete from library?</DialogTitle>
            <DialogDescription>
              {delivery.showPipelineProgress
                ? `This will cancel the active upload and remove “${title}” from your library.`
                : `Remove “${title}” from your library. This cannot be undone.`}
            </DialogDescription>
          </DialogHeader>
          {errorLine}
          <DialogFooter>
            <Button variant="outline" disabled={deletion.isPending} onClick={() => setConfirmOpen(false)}>
              Keep
            </Button>
            <Button variant="destructive" disabled={deletion.isPending} onClick={confirmDelete}>
              {deletion.isPending ? <Spinner /> : null}
              {deletion.isPending ? "Deleting…" : "Delete"}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
