import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { EnqueueFilmUploadBody, FilmUploadQueueJob } from "../../core/records";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { installFakeBridge, removeFakeBridge } from "../../pipeline/testing/fakeBridge";
import { FILM_LIBRARY, makeJob, renderScreen, resetLibraryStores, servePortal, signIn } from "../../test/libraryViews";
import { portalServer, usePortalServer } from "../../test/portal";

usePortalServer();

beforeEach(() => {
  resetLibraryStores();
  signIn();
});
afterEach(() => removeFakeBridge());

const dropZone = () => screen.getByRole("button", { name: /Drag and drop your file here|\.(mov|mp4)/ });

describe("new upload", () => {
  it("picks a file, adds it to the queue with its local entry and starts over", async () => {
    const bridge = installFakeBridge();
    bridge.handle("host_open_dialog", () => "/films/My_Film-Final.mov");
    bridge.handle("media_probe", () => ({ sizeBytes: 1536 }));
    const jobs: FilmUploadQueueJob[] = [];
    const requests = servePortal({ assets: [], jobs });
    const sent: EnqueueFilmUploadBody[] = [];
    portalServer.use(
      http.post(`${FILM_LIBRARY}/queue`, async ({ request }) => {
        const body = (await request.json()) as EnqueueFilmUploadBody;
        sent.push(body);
        // The entry is registered before the request goes out.
        expect(useLocalQueueFilesStore.getState().getByClientLocalId(body.clientLocalId)).toMatchObject({
          sourcePath: "/films/My_Film-Final.mov",
          jobId: null,
        });
        jobs.push(makeJob({ id: "job-9", assetId: "asset-9", pipelineStage: "queued", asset: { title: body.title } }));
        return HttpResponse.json({ job: jobs[0], asset: { id: "asset-9" } });
      }),
    );
    const user = userEvent.setup();
    renderScreen("/uploads/new-upload");
    expect(
      await screen.findByText("No active uploads. Add a file above to create a library asset and queue job."),
    ).toBeInTheDocument();

    await user.click(dropZone());
    expect(await screen.findByText("My_Film-Final.mov")).toBeInTheDocument();
    expect(screen.getByText("1.5 KB")).toBeInTheDocument();
    expect(screen.getByLabelText("Title")).toHaveValue("My Film Final");
    expect(bridge.calls.find((call) => call.name === "host_open_dialog")?.args).toEqual({
      options: {
        multiple: false,
        directory: false,
        filters: [{ name: "Video", extensions: ["mp4", "mov", "mkv", "m4v", "avi", "webm"] }],
      },
    });

    await user.clear(screen.getByLabelText("Title"));
    await user.type(screen.getByLabelText("Notes (optional)"), "   ");
    await user.click(screen.getByRole("button", { name: "Add to upload queue" }));

    expect(await screen.findByText("Drag and drop your file here")).toBeInTheDocument();
    expect(screen.queryByLabelText("Title")).not.toBeInTheDocument();
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ title: "My Film Final", notes: null, originalFilename: "My_Film-Final.mov" });
    expect(useLocalQueueFilesStore.getState().getByClientLocalId(sent[0]!.clientLocalId)).toMatchObject({
      jobId: "job-9",
      assetId: "asset-9",
    });
    expect(await screen.findByText("My Film Final")).toBeInTheDocument();
    expect(requests.queue).toBeGreaterThanOrEqual(2);
  });

  it("keeps the previous choice when the dialog is cancelled and shows an unknown size", async () => {
    const bridge = installFakeBridge();
    let answer: string | null = "C:\\Films\\cut.mp4";
    bridge.handle("host_open_dialog", () => answer);
    bridge.handle("media_probe", () => {
      throw "ffprobe failed";
    });
    servePortal({ assets: [] });
    const user = userEvent.setup();
    renderScreen("/uploads/new-upload");

    await user.click(await screen.findByRole("button", { name: /Drag and drop/ }));
    expect(await screen.findByText("cut.mp4")).toBeInTheDocument();
    expect(screen.getByText("Size will be read when upload starts")).toBeInTheDocument();
    await user.type(screen.getByLabelText("Notes (optional)"), "keep me");

    answer = null;
    await user.click(screen.getByRole("button", { name: /cut\.mp4/ }));
    await waitFor(() => expect(bridge.calls.filter((call) => call.name === "host_open_dialog")).toHaveLength(2));
    // A dialog that answers with a list is not a single choice either.
    answer = ["/films/a.mp4", "/films/b.mp4"] as unknown as string;
    await user.click(screen.getByRole("button", { name: /cut\.mp4/ }));
    await waitFor(() => expect(bridge.calls.filter((call) => call.name === "host_open_dialog")).toHaveLength(3));
    expect(screen.getByText("cut.mp4")).toBeInTheDocument();
    expect(screen.getByLabelText("Title")).toHaveValue("cut");
    expect(screen.getByLabelText("Notes (optional)")).toHaveValue("keep me");
  });

  it("refuses a dropped file that is not a video, and a dropped video inside the desktop app", async () => {
    installFakeBridge();
    servePortal({ assets: [] });
    const user = userEvent.setup();
    renderScreen("/uploads/new-upload");
    const zone = await screen.findByRole("button", { name: /Drag and drop/ });

    fireEvent.drop(zone, { dataTransfer: { files: [new File(["x"], "notes.txt", { type: "text/plain" })] } });
    expect(screen.getByRole("alert")).toHaveTextContent("Please choose a video file.");

    fireEvent.drop(zone, { dataTransfer: { files: [new File(["abc"], "clip.mp4", { type: "video/mp4" })] } });
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.getByText("3 B")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Add to upload queue" }));
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Use the file picker in the desktop app so we can read the file from disk.",
    );
  });

  it("shows the portal's refusal of an add and keeps the form", async () => {
    servePortal({ assets: [] });
    portalServer.use(
      http.post(`${FILM_LIBRARY}/queue`, () => HttpResponse.json({ msg: "Queue is full" }, { status: 429 })),
    );
    const user = userEvent.setup();
    const view = renderScreen("/uploads/new-upload");
    await screen.findByText(/No active uploads/);
    // Outside the desktop app the hidden file input is the way to choose.
    const input = view.container.querySelector<HTMLInputElement>("input[type=file]")!;
    await user.upload(input, new File(["abcd"], "web-film.mp4", { type: "video/mp4" }));
    await user.click(screen.getByRole("button", { name: "Add to upload queue" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Queue is full");
    expect(screen.getByLabelText("Title")).toHaveValue("web film");
  });
});

describe("in progress rows", () => {
  it("show stage, percentage and the cancel button by the job's state", async () => {
    servePortal({
      assets: [],
      jobs: [
        makeJob({ id: "a", assetId: "1", pipelineStage: "cancelled", progressPercent: 42, asset: { title: " Gone " } }),
        makeJob({
          id: "b",
          assetId: "2",
          pipelineStage: "failed",
          errorMessage: "source file missing on disk",
          originalFilename: "b.mov",
        }),
        makeJob({ id: "c", assetId: "3", pipelineStage: "paused", stageLabel: "" }),
        makeJob({
          id: "d",
          assetId: "4",
          pipelineStage: "compressing",
          stageLabel: "optimizing video",
          progressPercent: 30,
        }),
      ],
    });
    renderScreen("/uploads/new-upload");
    const rows = await waitFor(() => {
      const found = document.querySelectorAll<HTMLElement>("[data-slot='uploading-item']");
      expect(found).toHaveLength(4);
      return [...found];
    });
    const [cancelled, failed, paused, running] = rows as [HTMLElement, HTMLElement, HTMLElement, HTMLElement];

    expect(within(cancelled).getByText("Gone")).toBeInTheDocument();
    expect(within(cancelled).getByText("42%")).toBeInTheDocument();
    expect(within(cancelled).getByRole("progressbar")).toHaveAttribute("aria-valuenow", "100");
    expect(within(cancelled).queryByRole("button")).not.toBeInTheDocument();

    expect(within(failed).getByText("b.mov")).toBeInTheDocument();
    expect(within(failed).getByText("Source File Missing On Disk")).toHaveClass("text-red-400");

    expect(within(paused).getByText("Untitled upload")).toBeInTheDocument();
    expect(within(paused).getByText("Paused")).toBeInTheDocument();
    expect(within(paused).queryByRole("button")).not.toBeInTheDocument();

    expect(within(running).getByText("Optimizing Video")).toBeInTheDocument();
    expect(within(running).getByRole("button", { name: "Cancel upload for Untitled upload" })).toBeInTheDocument();
  });

  it("the cancel confirmation holds while the request runs, shows a refusal, and on success drops the local entry", async () => {
    const job = makeJob({ id: "job-x", assetId: "asset-x", pipelineStage: "uploading", asset: { title: "Harbor" } });
    servePortal({ assets: [], jobs: [job] });
    useLocalQueueFilesStore.getState().registerPending("local-x", "/films/harbor.mov", "harbor.mov");
    useLocalQueueFilesStore.getState().bindServerJob("local-x", "job-x", "asset-x");
    let answer: () => Response | Promise<Response> = () =>
      HttpResponse.json({ msg: "Already delivered" }, { status: 409 });
    portalServer.use(http.post(`${FILM_LIBRARY}/queue/:id/cancel`, () => answer()));
    const user = userEvent.setup();
    renderScreen("/uploads/new-upload");

    await user.click(await screen.findByRole("button", { name: "Cancel upload for Harbor" }));
    let dialog = await screen.findByRole("dialog", { name: "Cancel upload?" });
    expect(dialog).toHaveAccessibleDescription(
      "This stops the queue job for “Harbor”. Any encode or upload in progress on this device may keep running until you quit the app; the library entry will be marked cancelled.",
    );
    await user.click(within(dialog).getByRole("button", { name: "Cancel upload" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Already delivered");

    // Closing clears the error; the next opening starts clean.
    await user.click(within(dialog).getByRole("button", { name: "Keep uploading" }));
    await user.click(screen.getByRole("button", { name: "Cancel upload for Harbor" }));
    dialog = await screen.findByRole("dialog", { name: "Cancel upload?" });
    expect(within(dialog).queryByRole("alert")).not.toBeInTheDocument();

    let release: () => void = () => undefined;
    answer = () =>
      new Promise<Response>(
        (resolve) => (release = () => resolve(HttpResponse.json({ job: { ...job, pipelineStage: "cancelled" } }))),
      );
    await user.click(within(dialog).getByRole("button", { name: "Cancel upload" }));
    expect(await within(dialog).findByRole("button", { name: "Cancelling…" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Keep uploading" })).toBeDisabled();
    expect(within(dialog).queryByRole("button", { name: "Close" })).not.toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "Cancel upload?" })).toBeInTheDocument();

    release();
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(useLocalQueueFilesStore.getState().getByJobId("job-x")).toBeNull();
  });
});
