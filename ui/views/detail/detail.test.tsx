import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClientProvider } from "@tanstack/react-query";
import { http, HttpResponse } from "msw";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FilmLibraryAsset } from "../../core/records";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { installFakeBridge, removeFakeBridge } from "../../pipeline/testing/fakeBridge";
import {
  createFastQueryClient,
  FILM_LIBRARY,
  makeAsset,
  resetLibraryStores,
  servePortal,
  signIn,
} from "../../test/libraryViews";
import { portalServer, usePortalServer } from "../../test/portal";
import { useAttachmentStore } from "./attachmentStore";
import { downloadFilmLibraryAsset, NO_FINISHED_FILE_MESSAGE } from "./download";
import { UploadModal } from "./UploadModal";
import { VideoPlayer } from "./VideoPlayer";

usePortalServer();

beforeEach(() => {
  resetLibraryStores();
  signIn();
});
afterEach(() => removeFakeBridge());

function openDetail(asset: FilmLibraryAsset) {
  useAttachmentStore.setState({ attachment: asset, modalOpen: true });
  return render(
    <QueryClientProvider client={createFastQueryClient()}>
      <UploadModal />
    </QueryClientProvider>,
  );
}

function keepLocalFile(assetId: string, paths: { outputPath?: string; sourcePath?: string }) {
  const store = useLocalQueueFilesStore.getState();
  store.registerPending(`local-${assetId}`, paths.sourcePath ?? "", "film.mov");
  store.bindServerJob(`local-${assetId}`, `job-${assetId}`, assetId);
  if (paths.outputPath) store.setOutputPath(`job-${assetId}`, paths.outputPath);
}

describe("detail dialog", () => {
  it("shows title, notes, dates and plays the local master even when the film is in the cloud", async () => {
    const bridge = installFakeBridge();
    const asset = makeAsset({
      title: "Harbor",
      originalFilename: "harbor.mov",
      notes: "Final grade",
      createdAt: "2025-03-05T12:00:00",
      uploadCompletedAt: "2025-03-07T12:00:00",
    });
    keepLocalFile(asset.id!, { outputPath: "/tmp/zorvupload-encode/job.mp4", sourcePath: "/films/harbor.mov" });
    servePortal({ assets: [asset] });
    let playbackAsked = 0;
    portalServer.use(
      http.get(`${FILM_LIBRARY}/:id/playback`, () => {
        playbackAsked += 1;
        return HttpResponse.json({ playbackUrl: "http://cloud/x" });
      }),
    );
    const view = openDetail(asset);

    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("( harbor.mov )")).toBeInTheDocument();
    expect(within(dialog).getByText("Final grade")).toBeInTheDocument();
    expect(within(dialog).getByText("In library")).toBeInTheDocument();
    expect(within(dialog).getByText("March 5, 2025 - Uploaded at March 7, 2025")).toBeInTheDocument();
    await waitFor(() =>
      expect(view.container.ownerDocument.querySelector("video")?.getAttribute("src")).toBe(
        bridge.bridge.convertFileSrc("/tmp/zorvupload-encode/job.mp4"),
      ),
    );
    expect(playbackAsked).toBe(0);

    bridge.handle("host_save_dialog", () => "/home/me/harbor.mov");
    bridge.handle("media_copy_file", () => null);
    await userEvent.click(within(dialog).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(bridge.calls.map((call) => call.name)).toContain("media_copy_file"));
    expect(bridge.calls.find((call) => call.name === "host_save_dialog")?.args).toEqual({
      options: { defaultPath: "harbor.mov", filters: [{ name: "Video", extensions: ["mp4", "mov", "mkv"] }] },
    });
    expect(bridge.calls.find((call) => call.name === "media_copy_file")?.args).toEqual({
      sourcePath: "/tmp/zorvupload-encode/job.mp4",
      destPath: "/home/me/harbor.mov",
    });
  });

  it("shows a native failure as Download failed., a portal refusal as its message, and clears it on the next try", async () => {
    const bridge = installFakeBridge();
    const asset = makeAsset({ title: "Cloud only" });
    servePortal({ assets: [asset] });
    // The player's own request is answered; the download's are refused until told otherwise.
    let refuse = true;
    let playbackCalls = 0;
    portalServer.use(
      http.get(`${FILM_LIBRARY}/:id/playback`, () => {
        playbackCalls += 1;
        return refuse && playbackCalls > 1
          ? HttpResponse.json({ msg: "Master is being moved" }, { status: 409 })
          : HttpResponse.json({ playbackUrl: "http://cloud/master.mp4" });
      }),
    );
    let saveAnswer: () => unknown = () => {
      throw "dialog broke";
    };
    bridge.handle("host_save_dialog", () => saveAnswer());
    const user = userEvent.setup();
    openDetail(asset);
    const dialog = await screen.findByRole("dialog");
    const downloadButton = within(dialog).getByRole("button", { name: "Download" });

    await user.click(downloadButton);
    expect(await within(dialog).findByText("Download failed.")).toBeInTheDocument();

    saveAnswer = () => "/home/me/cloud.mp4";
    await user.click(downloadButton);
    expect(await within(dialog).findByText("Master is being moved")).toBeInTheDocument();
    expect(within(dialog).queryByText("Download failed.")).not.toBeInTheDocument();

    // The next attempt starts without the old error, and a cancelled save dialog shows nothing.
    saveAnswer = () => null;
    await user.click(downloadButton);
    await waitFor(() => expect(within(dialog).queryByRole("alert")).not.toBeInTheDocument());
    expect(within(dialog).getByRole("button", { name: "Download" })).toBeEnabled();

    refuse = false;
    let finish: () => void = () => undefined;
    saveAnswer = () => "/home/me/cloud.mp4";
    bridge.handle("media_download_url_to_path", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    await user.click(downloadButton);
    const busy = await within(dialog).findByRole("button", { name: "Downloading…" });
    expect(busy).toBeDisabled();
    finish();
    expect(await within(dialog).findByRole("button", { name: "Download" })).toBeEnabled();
    expect(bridge.calls.find((call) => call.name === "media_download_url_to_path")?.args).toEqual({
      url: "http://cloud/master.mp4",
      destPath: "/home/me/cloud.mp4",
    });
    expect(within(dialog).queryByRole("alert")).not.toBeInTheDocument();
  });

  it("refuses a download with nothing on the device and no cloud master", async () => {
    installFakeBridge().handle("host_save_dialog", () => "/home/me/x.mp4");
    await expect(downloadFilmLibraryAsset(makeAsset({ s3Key: null, status: "draft" }), null)).rejects.toThrow(
      NO_FINISHED_FILE_MESSAGE,
    );
  });

  it("outside the desktop app opens the cloud master in a new tab without opener, or refuses", async () => {
    servePortal({ assets: [] });
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await expect(downloadFilmLibraryAsset(makeAsset({ id: "cloudy" }), null)).resolves.toBe(true);
    expect(open).toHaveBeenCalledWith("http://cloud.test/cloudy.mp4", "_blank", "noopener,noreferrer");
    await expect(downloadFilmLibraryAsset(makeAsset({ s3Key: null, status: "draft" }), null)).rejects.toThrow(
      "Download is available in the ZORV Transfer desktop app.",
    );
    expect(open).toHaveBeenCalledTimes(1);
  });

  it("offers no Delete for a portal master and a disabled one with a tooltip for an attached film", async () => {
    servePortal({ assets: [] });
    const portal = openDetail(makeAsset({ catalogSource: "portal" }));
    await screen.findByRole("dialog");
    expect(screen.queryByRole("button", { name: "Delete" })).not.toBeInTheDocument();
    portal.unmount();

    openDetail(makeAsset({ status: "attached" }));
    const button = await screen.findByRole("button", { name: "Delete" });
    expect(button).toBeDisabled();
    expect(button.parentElement).toHaveAttribute("title", "Detach from your submission before deleting.");
  });

  it("the delete confirmation holds while the request runs, shows a refusal in both dialogs, and Keep leaves them as they were", async () => {
    const asset = makeAsset({ title: "Doomed" });
    keepLocalFile(asset.id!, { sourcePath: "/films/doomed.mov" });
    servePortal({ assets: [asset] });
    let answer: () => Promise<Response> | Response = () =>
      HttpResponse.json({ msg: "Title is locked" }, { status: 423 });
    portalServer.use(http.delete(`${FILM_LIBRARY}/:id`, () => answer()));
    const user = userEvent.setup();
    openDetail(asset);

    const detail = await screen.findByRole("dialog");
    await user.click(within(detail).getByRole("button", { name: "Delete" }));
    const confirm = await screen.findByRole("dialog", { name: "Delete from library?" });
    expect(confirm).toHaveAccessibleDescription("Remove “Doomed” from your library. This cannot be undone.");
    await user.click(within(confirm).getByRole("button", { name: "Delete" }));
    expect(await within(confirm).findByText("Title is locked")).toBeInTheDocument();
    expect(within(detail).getByText("Title is locked")).toBeInTheDocument();

    await user.click(within(confirm).getByRole("button", { name: "Keep" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Delete from library?" })).not.toBeInTheDocument());
    expect(within(detail).getByText("Title is locked")).toBeInTheDocument();
    expect(useAttachmentStore.getState().modalOpen).toBe(true);

    let release: () => void = () => undefined;
    answer = () =>
      new Promise<Response>((resolve) => (release = () => resolve(new HttpResponse(null, { status: 204 }))));
    await user.click(within(detail).getByRole("button", { name: "Delete" }));
    const again = await screen.findByRole("dialog", { name: "Delete from library?" });
    expect(within(detail).queryByText("Title is locked")).not.toBeInTheDocument();
    await user.click(within(again).getByRole("button", { name: "Delete" }));
    expect(await within(again).findByRole("button", { name: "Deleting…" })).toBeDisabled();
    expect(within(again).getByRole("button", { name: "Keep" })).toBeDisabled();
    expect(within(again).queryByRole("button", { name: "Close" })).not.toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "Delete from library?" })).toBeInTheDocument();

    release();
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(useAttachmentStore.getState()).toMatchObject({ attachment: null, modalOpen: false });
    expect(useLocalQueueFilesStore.getState().getByAssetId(asset.id!)).toBeNull();
  });
});

describe("video player", () => {
  function renderPlayer() {
    const view = render(<VideoPlayer src="http://cloud/film.mp4" />);
    const video = view.container.querySelector("video")!;
    Object.defineProperty(video, "duration", { configurable: true, value: 100 });
    fireEvent.loadedMetadata(video);
    return { video };
  }

  it("follows the volume and mute rules", async () => {
    const user = userEvent.setup();
    const { video } = renderPlayer();
    const volume = screen.getByRole("slider", { name: "Volume" });

    await user.click(screen.getByRole("button", { name: "Mute" }));
    expect(video.muted).toBe(true);
    expect(volume).toHaveValue("0");
    expect(screen.getByRole("button", { name: "Unmute" }).querySelector("[data-icon='volume-off']")).not.toBeNull();

    fireEvent.change(volume, { target: { value: "0.5" } });
    expect(video.muted).toBe(false);
    expect(video.volume).toBe(0.5);
    expect(screen.getByRole("button", { name: "Mute" }).querySelector("[data-icon='volume']")).not.toBeNull();

    fireEvent.change(volume, { target: { value: "0" } });
    expect(video.muted).toBe(true);
    const unmute = screen.getByRole("button", { name: "Unmute" });
    expect(unmute.querySelector("[data-icon='volume-off']")).not.toBeNull();
    await user.click(unmute);
    expect(video.muted).toBe(false);
    expect(video.volume).toBe(1);
    expect(volume).toHaveValue("1");
  });

  it("seeks with the arrow keys within the film and shows the times", () => {
    const { video } = renderPlayer();
    const track = screen.getByRole("slider", { name: "Seek" });
    expect(screen.getByText("0:00 / 1:40")).toBeInTheDocument();

    fireEvent.keyDown(track, { key: "ArrowLeft" });
    expect(video.currentTime).toBe(0);
    video.currentTime = 97;
    fireEvent.timeUpdate(video);
    fireEvent.keyDown(track, { key: "ArrowRight" });
    expect(video.currentTime).toBe(100);
    expect(track).toHaveAttribute("aria-valuenow", "100");
    expect(screen.getByText("1:40 / 1:40")).toBeInTheDocument();
    fireEvent.keyDown(track, { key: "ArrowLeft" });
    expect(video.currentTime).toBe(95);
  });

  it("shows an error or a loading box instead of the player", () => {
    const { rerender } = render(<VideoPlayer src={null} isLoading />);
    expect(screen.getByText("Loading video…")).toBeInTheDocument();
    rerender(<VideoPlayer src={null} error="Could not load playback URL." />);
    expect(screen.getByRole("alert")).toHaveTextContent("Could not load playback URL.");
    expect(document.querySelector("video")).toBeNull();
  });
});
