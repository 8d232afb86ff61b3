import { memo, useState } from "react";
import { textOf } from "../../core/portalValues";
import type { FilmLibraryAsset } from "../../core/records";
import { useAttachmentStore } from "../detail/attachmentStore";
import { cn } from "../elements/cn";
import { PlayIcon, RouterIcon, ShrinkIcon } from "../elements/icons";
import { Progress } from "../elements/progress";
import { useFilmLibraryThumbnailSrc, useLocalCloudUpload } from "../library/hooks";
import {
  capitalizeWords,
  formatFilmLibraryAssetStatusLabel,
  formatLibraryDate,
  PENDING_STATUSES,
} from "../library/rules";
import { shrinkRatioLabel } from "./identity";

/**
 * One film of the dashboard's grid; a click opens its detail dialog. Memoised:
 * typing in the search re-renders the grid, and a card whose film is still
 * shown has nothing new to draw.
 */
export const UploadItem = memo(function UploadItem({ asset }: { asset: FilmLibraryAsset }) {
  const thumbnail = useFilmLibraryThumbnailSrc(asset);
  const delivery = useLocalCloudUpload(asset);
  const [hovered, setHovered] = useState(false);
  const setAttachment = useAttachmentStore((state) => state.setAttachment);
  const setModalOpen = useAttachmentStore((state) => state.setModalOpen);

  const ratio = shrinkRatioLabel(asset.optimizedSizeBytes, asset.originalSizeBytes);
  const date = formatLibraryDate(asset.createdAt);
  const stillOnItsWay = PENDING_STATUSES.includes(textOf(asset.status));
  const title = textOf(asset.title);

  const open = () => {
    setAttachment(asset);
    setModalOpen(true);
  };

  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={title || "Untitled"}
      data-slot="upload-item"
      onClick={open}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          open();
        }
      }}
      className="flex w-full max-w-[200px] cursor-pointer flex-col gap-2 transition-transform duration-300 hover:scale-105"
    >
      <div
        className="relative h-[300px] w-[200px] max-w-full overflow-hidden rounded-xl border-[0.5px] border-gray-500/50"
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
      >
        <img
          src={thumbnail}
          alt=""
          width={200}
          height={300}
          loading="lazy"
          decoding="async"
          className="absolute inset-0 size-full object-cover"
        />
        <div className="absolute inset-x-0 bottom-0 h-[100px] bg-gradient-to-b from-transparent to-black/50" />
        <div className="absolute inset-x-0 top-2 z-10 flex items-center justify-between gap-1 px-2">
          {ratio ? (
            <span className="flex items-center text-xs font-bold text-white" data-slot="shrink-ratio">
              <ShrinkIcon className="size-4" /> {ratio}
            </span>
          ) : (
            <span />
          )}
          <span
            className="rounded-full bg-gray-500/50 px-2 py-1 text-[10px] font-bold text-white"
            data-slot="status-pill"
          >
            {capitalizeWords(formatFilmLibraryAssetStatusLabel(asset))}
          </span>
        </div>
        {hovered ? (
          <div className="absolute inset-0 z-10 flex items-center justify-center">
            <span className="rounded-full bg-black/50 p-2">
              <PlayIcon className="size-6 text-white" />
            </span>
          </div>
        ) : null}
        {date ? (
          <span className="absolute bottom-2 left-2 z-10 text-[10px] font-bold text-gray-300" data-slot="created-date">
            {date}
          </span>
        ) : null}
      </div>

      <div className="flex flex-col gap-1">
        <div className="flex items-center justify-between gap-2">
          <span className="max-w-[120px] truncate text-sm font-bold">{title}</span>
          {delivery.storageType === "cloud" ? (
            <span className="flex items-center gap-1 text-xs text-gray-300" data-slot="cloud-marker">
              Cloud
              <RouterIcon
                className={cn(
                  "size-4",
                  stillOnItsWay ? "text-[oklch(79.5%_0.184_86.047)]" : "text-[oklch(72.3%_0.219_149.579)]",
                )}
                data-tone={stillOnItsWay ? "pending" : "done"}
              />
            </span>
          ) : null}
        </div>
        {delivery.showPipelineProgress ? (
          <>
            <span className="truncate text-[10px] text-gray-400" title={delivery.etaLabel} data-slot="eta-label">
              {delivery.etaLabel}
            </span>
            {delivery.showWorkProgress ? (
              <>
                <div className="flex items-center justify-between text-[9px] text-gray-400">
                  <span>{delivery.progressPercent}%</span>
                  <span data-slot="elapsed-label">{delivery.elapsedLabel}</span>
                </div>
                <Progress value={delivery.progressPercent} className="h-1" />
              </>
            ) : null}
          </>
        ) : null}
      </div>
    </div>
  );
});
