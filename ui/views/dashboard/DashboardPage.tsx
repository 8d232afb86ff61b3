import { useMemo, useState } from "react";
import { ApiClientError } from "../../core/api";
import { useFilmLibraryList } from "../../core/filmLibraryQueries";
import { listItems } from "../../core/portalValues";
import type { FilmLibraryAsset, FilmLibraryListParams } from "../../core/records";
import { useAttachmentStore } from "../detail/attachmentStore";
import { UploadModal } from "../detail/UploadModal";
import { Button } from "../elements/button";
import { RefreshIcon, Spinner } from "../elements/icons";
import { filterLibraryAssets, type LibraryStatusFilter } from "../library/rules";
import { UpdateAvailableBanner } from "../update/UpdateAvailableBanner";
import { FailureAnimation } from "./FailureAnimation";
import { HeaderDashboard } from "./HeaderDashboard";
import { libraryCountLine } from "./identity";
import { SearchFilter } from "./SearchFilter";
import { UploadItem } from "./UploadItem";

// Only the first page is shown; the portal lists in its own order.
export const DASHBOARD_LIST_PARAMS: FilmLibraryListParams = { limit: 100, offset: 0, include: "legacy" };
export const DASHBOARD_PAGE_SIZE = 100;

export const LIBRARY_LOAD_FAILED_MESSAGE = "Could not load your library.";
export const NO_MATCHING_FILMS_MESSAGE = "No films match your search or filter.";
export const EMPTY_LIBRARY_MESSAGE = "No films in your library yet. Start a new upload to add your first title.";

export function DashboardPage() {
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState<LibraryStatusFilter>("all");
  const list = useFilmLibraryList(DASHBOARD_LIST_PARAMS);
  const modalOpen = useAttachmentStore((state) => state.modalOpen);
  const attachment = useAttachmentStore((state) => state.attachment);

  // A portal that ignores the limit still gets only its first page shown, and
  // entries that are not records are left out rather than taking the page down.
  const answer = list.data;
  const items = useMemo(() => listItems<FilmLibraryAsset>(answer).slice(0, DASHBOARD_PAGE_SIZE), [answer]);
  const visible = useMemo(() => filterLibraryAssets(items, search, status), [items, search, status]);
  const shown = useMemo(() => new Set(visible), [visible]);
  const total = answer?.total;
  const countedTotal = typeof total === "number" && Number.isFinite(total) && total >= 0 ? total : items.length;

  let body;
  if (list.isPending) {
    body = (
      <div className="flex min-h-[200px] items-center justify-center gap-2 text-gray-400">
        <Spinner className="size-5" />
        Loading library…
      </div>
    );
  } else if (list.isError) {
    body = (
      <div role="alert" className="flex flex-col items-center justify-center gap-2">
        <FailureAnimation />
        <p className="text-center text-sm text-gray-400">
          {list.error instanceof ApiClientError ? list.error.message : LIBRARY_LOAD_FAILED_MESSAGE}
        </p>
        <Button className="rounded-full" onClick={() => void list.refetch()} disabled={list.isFetching}>
          <RefreshIcon />
          Try again
        </Button>
      </div>
    );
  } else if (visible.length === 0) {
    body = (
      <div className="surface-card mt-4 p-8 text-center text-sm text-gray-400">
        {search !== "" || status !== "all" ? NO_MATCHING_FILMS_MESSAGE : EMPTY_LIBRARY_MESSAGE}
      </div>
    );
  } else {
    body = (
      // Every card of the page stays mounted and the filter only hides the
      // ones that do not pass: a keystroke then costs an attribute per card,
      // not the mounting of up to a hundred cards when the search widens.
      <div className="grid grid-cols-2 gap-x-3 gap-y-5 md:grid-cols-3 lg:grid-cols-4">
        {items.map((asset, index) => (
          <div key={asset.id ?? `asset-${index}`} hidden={!shown.has(asset)} className="contents">
            <UploadItem asset={asset} />
          </div>
        ))}
      </div>
    );
  }

  return (
    <div className="flex w-full flex-col gap-4">
      <HeaderDashboard />
      <UpdateAvailableBanner />
      <div className="flex flex-col gap-4 md:flex-row md:items-end md:justify-between">
        <div className="mt-5 flex flex-col gap-2">
          <h1 className="text-2xl font-bold">Dashboard</h1>
          <p className="text-sm text-gray-400">
            Transfer optimizes and uploads to your library automatically; portal masters appear here too.
          </p>
          {list.data ? (
            <p className="text-xs text-gray-400" data-slot="library-count">
              {libraryCountLine(countedTotal)}
            </p>
          ) : null}
        </div>
        <SearchFilter search={search} onSearchChange={setSearch} status={status} onStatusChange={setStatus} />
      </div>
      {body}
      {modalOpen && attachment ? <UploadModal /> : null}
    </div>
  );
}
