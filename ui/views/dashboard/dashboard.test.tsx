import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../../core/session";
import { installFakeBridge, removeFakeBridge } from "../../pipeline/testing/fakeBridge";
import {
  FILM_LIBRARY,
  makeAsset,
  makeJob,
  renderScreen,
  resetLibraryStores,
  servePortal,
  signIn,
  uploadItemCards,
} from "../../test/libraryViews";
import { portalServer, usePortalServer } from "../../test/portal";

usePortalServer();

// jsdom has no canvas for the animation player; a stand-in shows that it is loaded where the failure shows.
vi.mock("lottie-react", () => ({ default: () => <div data-testid="failure-animation-player" /> }));

beforeEach(() => {
  resetLibraryStores();
  signIn();
});
afterEach(() => removeFakeBridge());

const cards = uploadItemCards;

describe("dashboard", () => {
  it("shows who is signed in, the count line and the first hundred of 130 films", async () => {
    const assets = Array.from({ length: 100 }, () => makeAsset());
    servePortal({ assets, total: 130 });
    renderScreen("/uploads/dashboard");
    expect(await screen.findByText("130 titles in library")).toBeInTheDocument();
    expect(cards()).toHaveLength(100);
    expect(screen.getByText("Amber River")).toBeInTheDocument();
    expect(screen.getByText("AR")).toBeInTheDocument();
    expect(screen.getByText("amber@zorv.test")).toBeInTheDocument();
  }, 30000);

  it("tells an empty library from a search that matches nothing, blanks included", async () => {
    servePortal({ assets: [] });
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");
    expect(
      await screen.findByText("No films in your library yet. Start a new upload to add your first title."),
    ).toBeInTheDocument();
    expect(screen.getByText("0 titles in library")).toBeInTheDocument();
    await user.type(screen.getByPlaceholderText("Search"), "  ");
    expect(screen.getByText("No films match your search or filter.")).toBeInTheDocument();
  });

  it("filters as the producer types and keeps failed and cancelled films under Failed", async () => {
    servePortal({
      assets: [
        makeAsset({ title: "Harbor", status: "ready" }),
        makeAsset({ title: "Broken", status: "failed", s3Key: null }),
        makeAsset({ title: "Stopped", status: "cancelled", s3Key: null }),
        makeAsset({ title: "Waiting", status: "draft", s3Key: null }),
      ],
    });
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");
    await waitFor(() => expect(cards()).toHaveLength(4));

    await user.click(screen.getByRole("button", { name: "All" }));
    await user.click(await screen.findByRole("menuitem", { name: "Failed" }));
    expect(cards().map((card) => card.getAttribute("aria-label"))).toEqual(["Broken", "Stopped"]);
    expect(screen.getByRole("button", { name: "Failed" })).toBeInTheDocument();

    await user.type(screen.getByPlaceholderText("Search"), "stop");
    expect(cards().map((card) => card.getAttribute("aria-label"))).toEqual(["Stopped"]);
  });

  it("shows the pill, shrink ratio, date and Cloud marker of a card, and a portal master never shows progress", async () => {
    const bridge = installFakeBridge();
    const portalMaster = makeAsset({ title: "From portal", catalogSource: "portal", status: "uploading", s3Key: null });
    const delivered = makeAsset({
      title: "Delivered",
      optimizedSizeBytes: 250,
      originalSizeBytes: 1000,
      createdAt: "2025-03-05T12:00:00",
    });
    const unsized = makeAsset({ title: "Unsized", optimizedSizeBytes: 0, originalSizeBytes: 1000, createdAt: "nope" });
    servePortal({
      assets: [portalMaster, delivered, unsized],
      jobs: [makeJob({ assetId: portalMaster.id!, progressPercent: 40 })],
    });
    bridge.handle("host_app_version", () => "0.1.0");
    portalServer.use(http.get("http://localhost:5002/api/v3/zorv-transfer/releases", () => HttpResponse.json({})));
    renderScreen("/uploads/dashboard");

    const portalCard = await screen.findByRole("button", { name: "From portal" });
    expect(within(portalCard).getByText("Portal Upload")).toBeInTheDocument();
    const deliveredCard = screen.getByRole("button", { name: "Delivered" });
    expect(within(deliveredCard).getByText("In Library")).toBeInTheDocument();
    expect(within(deliveredCard).getByText(/25%/)).toBeInTheDocument();
    expect(within(deliveredCard).getByText("March 5, 2025")).toBeInTheDocument();
    expect(within(deliveredCard).getByText("Cloud")).toBeInTheDocument();
    const unsizedCard = screen.getByRole("button", { name: "Unsized" });
    expect(unsizedCard.querySelector("[data-slot='shrink-ratio']")).toBeNull();
    expect(unsizedCard.querySelector("[data-slot='created-date']")).toBeNull();

    // The queue has answered, yet the portal's own master shows no delivery line.
    await waitFor(() => expect(bridge.calls.some((call) => call.name === "host_app_version")).toBe(true));
    expect(portalCard.querySelector("[data-slot='eta-label']")).toBeNull();
  });

  it("shows a finished job as a library sync at 99 % and refetches the library once", async () => {
    installFakeBridge();
    const asset = makeAsset({ title: "Almost", status: "uploading", s3Key: null, uploadCompletedAt: null });
    const requests = servePortal({
      assets: [asset],
      jobs: [makeJob({ assetId: asset.id!, pipelineStage: "completed", progressPercent: 100 })],
    });
    // The second list answer (the refetch) holds the new master, but only once the test lets it through.
    let release: () => void = () => undefined;
    const released = new Promise<void>((resolve) => (release = resolve));
    let listCalls = 0;
    portalServer.use(
      http.get(FILM_LIBRARY, async () => {
        listCalls += 1;
        if (listCalls === 1) return HttpResponse.json({ items: [asset], total: 1 });
        await released;
        return HttpResponse.json({ items: [{ ...asset, status: "ready", s3Key: "library/almost.mp4" }], total: 1 });
      }),
      http.get("http://localhost:5002/api/v3/zorv-transfer/releases", () => HttpResponse.json({})),
    );
    renderScreen("/uploads/dashboard");

    const card = await screen.findByRole("button", { name: "Almost" });
    expect(await within(card).findByText("Finishing library sync…")).toBeInTheDocument();
    expect(within(card).getByText("99%")).toBeInTheDocument();
    await waitFor(() => expect(listCalls).toBe(2));
    expect(requests.queue).toBeGreaterThanOrEqual(1);

    release();
    expect(await within(card).findByText("In Library")).toBeInTheDocument();
    expect(within(card).queryByText("Finishing library sync…")).not.toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(listCalls).toBe(2);
  });

  it("reports a failed list with the portal's message or its own, and tries again", async () => {
    let answers = [() => HttpResponse.json({ msg: "Library is resting" }, { status: 500 }), () => HttpResponse.error()];
    let index = 0;
    portalServer.use(http.get(FILM_LIBRARY, () => answers[Math.min(index, answers.length - 1)]!()));
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");

    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText("Library is resting")).toBeInTheDocument();
    expect(await within(alert).findByTestId("failure-animation-player")).toBeInTheDocument();
    index = 1;
    await user.click(within(alert).getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("Could not load your library.")).toBeInTheDocument();

    answers = [() => HttpResponse.json({ items: [makeAsset({ title: "Back" })], total: 1 })];
    index = 0;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("1 title in library")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("the narrow-window icons open the new-upload page and sign out like the full buttons", async () => {
    servePortal({ assets: [] });
    const user = userEvent.setup();
    const view = renderScreen("/uploads/dashboard");
    await screen.findByText("0 titles in library");

    const [fullUpload, iconUpload] = screen.getAllByRole("button", { name: "Upload Video" });
    expect(fullUpload).toHaveTextContent("Upload Video");
    expect(iconUpload).toHaveTextContent("");
    await user.click(iconUpload!);
    await waitFor(() => expect(view.location().pathname).toBe("/uploads/new-upload"));

    view.router.history.push("/uploads/dashboard");
    await screen.findByText("0 titles in library");
    const [, iconSignOut] = screen.getAllByRole("button", { name: "Sign out" });
    await user.click(iconSignOut!);
    await waitFor(() => expect(view.location().pathname).toBe("/login"));
    expect(view.location().search).toEqual({});
    expect(useAuthStore.getState().authToken).toBeNull();
  });

  it("a click on a card opens its detail dialog", async () => {
    servePortal({ assets: [makeAsset({ title: "Open me", s3Key: null, status: "draft", uploadCompletedAt: null })] });
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");
    await user.click(await screen.findByRole("button", { name: "Open me" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Open me")).toBeInTheDocument();
    expect(
      within(dialog).getByText(
        "Video is only on this device. Finish encoding or pick the file from your upload queue.",
      ),
    ).toBeInTheDocument();
  });
});
