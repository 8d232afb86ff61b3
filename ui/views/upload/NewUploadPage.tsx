import { useRef, useState, type ChangeEvent, type DragEvent } from "react";
import { ApiClientError } from "../../core/api";
import { isDesktopRuntime } from "../../core/bridge";
import { listItems } from "../../core/portalValues";
import type { FilmUploadQueueJob } from "../../core/records";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { useEnqueueFilmUpload, useFilmUploadQueue } from "../../pipeline/queueQueries";
import { ChevronLeftIcon, Spinner, UploadIcon } from "../elements/icons";
import { useNavigateToHref } from "../shell/navigation";
import {
  formatBytes,
  newClientLocalId,
  originalFilenameFromPath,
  pickVideoFilePath,
  probeFileSizeBytes,
  titleFromFilename,
} from "./files";
import { UploadingItem } from "./UploadingItem";

export const CHOOSE_VIDEO_FIRST_MESSAGE = "Choose a video file first.";
export const NOT_A_VIDEO_MESSAGE = "Please choose a video file.";
export const USE_FILE_PICKER_MESSAGE = "Use the file picker in the desktop app so we can read the file from disk.";
export const ENQUEUE_FAILED_MESSAGE = "Could not add this upload to the queue.";
export const SIZE_UNKNOWN_TEXT = "Size will be read when upload starts";

export function NewUploadPage() {
  const navigateToHref = useNavigateToHref();
  const [chosenFile, setChosenFile] = useState<File | null>(null);
  const [chosenPath, setChosenPath] = useState<string | null>(null);
  const [size, setSize] = useState<number | null>(null);
  const [title, setTitle] = useState("");
  const [notes, setNotes] = useState("");
  const [errorText, setErrorText] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const queue = useFilmUploadQueue();
  const enqueue = useEnqueueFilmUpload();
  const registerPending = useLocalQueueFilesStore((state) => state.registerPending);
  const bindServerJob = useLocalQueueFilesStore((state) => state.bindServerJob);

  const chooseWebFile = (file: File | null) => {
    setErrorText(null);
    setChosenFile(file);
    setChosenPath(null);
    setSize(file ? file.size : null);
    if (file) setTitle(titleFromFilename(file.name));
  };

  const openPicker = async () => {
    setErrorText(null);
    if (!isDesktopRuntime()) {
      fileInput.current?.click();
      return;
    }
    let picked;
    try {
      picked = await pickVideoFilePath();
    } catch {
      // A dialog that fails leaves the page as it was.
      return;
    }
    if (!picked) return;
    const probed = await probeFileSizeBytes(picked.path);
    setChosenPath(picked.path);
    setSize(probed > 0 ? probed : null);
    setChosenFile(null);
    setTitle(titleFromFilename(picked.basename));
  };

  const onDrop = (event: DragEvent<HTMLButtonElement>) => {
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    if (!file) return;
    if (file.type.startsWith("video/")) chooseWebFile(file);
    else setErrorText(NOT_A_VIDEO_MESSAGE);
  };

  const addToQueue = () => {
    setErrorText(null);
    const fileName = chosenFile ? chosenFile.name : chosenPath ? (chosenPath.split(/[/\\]/).pop() ?? "") : "";
    if (!fileName || (!chosenFile && !chosenPath)) {
      setErrorText(CHOOSE_VIDEO_FIRST_MESSAGE);
      return;
    }
    if (isDesktopRuntime() && !chosenPath) {
      setErrorText(USE_FILE_PICKER_MESSAGE);
      return;
    }
    const sendTitle = title.trim() || titleFromFilename(fileName);
    const sendNotes = notes.trim() || null;
    const clientLocalId = newClientLocalId();
    const sourcePath = chosenPath;
    // The entry exists before the portal knows the film, so the worker can
    // find the file as soon as the job appears in the queue.
    if (sourcePath) registerPending(clientLocalId, sourcePath, fileName);

    enqueue.mutate(
      { title: sendTitle, notes: sendNotes, originalFilename: fileName, clientLocalId },
      {
        onSuccess: (answer) => {
          if (sourcePath) bindServerJob(clientLocalId, answer.job.id, answer.asset.id ?? "");
          setChosenFile(null);
          setChosenPath(null);
          setSize(null);
          setTitle("");
          setNotes("");
          if (fileInput.current) fileInput.current.value = "";
        },
        onError: (failure) => {
          setErrorText(failure instanceof ApiClientError ? failure.message : ENQUEUE_FAILED_MESSAGE);
        },
      },
    );
  };

  let largeLine = "Drag and drop your file here";
  let smallLine = "or click to browse (video files)";
  if (chosenFile) {
    largeLine = chosenFile.name;
    smallLine = formatBytes(chosenFile.size);
  } else if (chosenPath) {
    largeLine = originalFilenameFromPath(chosenPath);
    smallLine = size !== null ? formatBytes(size) : SIZE_UNKNOWN_TEXT;
  }

  const jobs = listItems<FilmUploadQueueJob>(queue.data);

  return (
    <div className="flex w-full flex-col">
      <div className="flex flex-col items-center text-center">
        <div className="flex items-center gap-2">
          <button
            type="button"
            aria-label="Back to dashboard"
            onClick={() => navigateToHref("/uploads/dashboard")}
            className="cursor-pointer rounded-full p-2 hover:bg-gray-500/30"
          >
            <ChevronLeftIcon className="size-7" />
          </button>
          <h1 className="text-2xl font-bold">An upload progress you can trust</h1>
        </div>
        <p className="text-sm text-gray-400">Add a film to your queue — compress and upload will run in order.</p>
      </div>

      <main className="mt-10 flex flex-col items-center">
        <button
          type="button"
          data-slot="drop-zone"
          onClick={() => void openPicker()}
          onDragOver={(event) => event.preventDefault()}
          onDrop={onDrop}
          className="flex h-[220px] w-full max-w-[500px] cursor-pointer flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed border-gray-500 p-4 hover:bg-gray-500/10 sm:h-[280px]"
        >
          <UploadIcon className="size-10 text-gray-400" />
          <span className="text-lg font-bold break-all">{largeLine}</span>
          <span className="text-sm text-gray-400">{smallLine}</span>
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="video/*"
          hidden
          data-testid="video-file-input"
          onChange={(event: ChangeEvent<HTMLInputElement>) => chooseWebFile(event.target.files?.[0] ?? null)}
        />

        {chosenFile || chosenPath ? (
          <div className="mt-6 flex w-full max-w-[500px] flex-col gap-3">
            <label htmlFor="upload-title" className="text-sm text-gray-300">
              Title
            </label>
            <input
              id="upload-title"
              type="text"
              placeholder="Film title"
              value={title}
              onChange={(event) => setTitle(event.target.value)}
              className="w-full rounded-md border border-gray-500/50 bg-transparent p-2 text-white outline-none"
            />
            <label htmlFor="upload-notes" className="text-sm text-gray-300">
              Notes (optional)
            </label>
            <textarea
              id="upload-notes"
              placeholder="Delivery notes for your team"
              value={notes}
              onChange={(event) => setNotes(event.target.value)}
              className="min-h-[72px] w-full rounded-md border border-gray-500/50 bg-transparent p-2 text-white outline-none"
            />
            <button type="button" className="btn-primary w-full" disabled={enqueue.isPending} onClick={addToQueue}>
              {enqueue.isPending ? (
                <>
                  <Spinner className="mr-2" />
                  Adding to queue…
                </>
              ) : (
                "Add to upload queue"
              )}
            </button>
          </div>
        ) : null}

        {errorText ? (
          <p role="alert" className="mt-4 w-full max-w-[500px] text-sm text-red-400">
            {errorText}
          </p>
        ) : null}
      </main>

      <section className="mt-10 flex max-h-[500px] w-full flex-col gap-4 overflow-y-auto">
        <h2 className="text-lg font-semibold text-gray-300">In progress</h2>
        {queue.isPending && queue.fetchStatus !== "idle" ? (
          <div className="flex items-center gap-2 text-sm text-gray-400">
            <Spinner />
            Loading queue…
          </div>
        ) : queue.isSuccess && jobs.length === 0 ? (
          <p className="text-sm text-gray-400">
            No active uploads. Add a file above to create a library asset and queue job.
          </p>
        ) : null}
        {jobs.map((job) => (
          <UploadingItem key={job.id} job={job} />
        ))}
      </section>
    </div>
  );
}
