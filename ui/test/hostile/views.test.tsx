import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ZORV_TRANSFER_RELEASES_URL } from "../../core/api";
import { useAuthStore } from "../../core/session";
import { installFakeBridge, removeFakeBridge } from "../../pipeline/testing/fakeBridge";
import { FILM_LIBRARY_PLACEHOLDER_THUMBNAIL } from "../../views/library/rules";
import {
  FILM_LIBRARY,
  makeAsset,
  makeJob,
  renderScreen,
  resetLibraryStores,
  servePortal,
  signIn,
  uploadItemCards,
} from "../libraryViews";
import { PORTAL, portalServer, usePortalServer } from "../portal";
import { renderApp } from "../renderApp";

// The screens against a portal that answers what it should not: broken or
// wrongly shaped JSON, far more films than asked for, markup in its texts and
// addresses that are not web addresses. The screens must stay up, show their
// own texts, and never turn the portal's data into markup or script.

usePortalServer();
vi.mock("lottie-react", () => ({ default: () => <div data-testid="failure-animation-player" /> }));

beforeEach(() => {
  resetLibraryStores();
  signIn();
});
afterEach(() => removeFakeBridge());

const cards = uploadItemCards;
const MARKUP = `<img src="x" onerror="window.__hostile = 1"><b>Bold</b>`;

function answerList(answer: () => Response) {
  portalServer.use(
    http.get(FILM_LIBRARY, answer),
    http.get(`${FILM_LIBRARY}/queue`, () => HttpResponse.json({ items: [] })),
  );
}

const jsonText = (text: string, status = 200) =>
  new HttpResponse(text, { status, headers: { "content-type": "application/json" } });

describe("the dashboard against a hostile library answer", () => {
  it.each<[string, () => Response, { text: string; cards: string[] }]>([
    ["broken JSON", () => jsonText('{"items": [{"title": "Cut'), { text: "Could not load your library.", cards: [] }],
    [
      "broken JSON with an error status",
      () => jsonText("<html>oops", 502),
      { text: "Could not load your library.", cards: [] },
    ],
    [
      "JSON null",
      () => jsonText("null"),
      { text: "No films in your library yet. Start a new upload to add your first title.", cards: [] },
    ],
    [
      "items that are not a list",
      () => HttpResponse.json({ items: "many", total: 3 }),
      { text: "3 titles in library", cards: [] },
    ],
    [
      "entries that are not records",
      () => HttpResponse.json({ items: [null, 7, "film", [], makeAsset({ title: "Kept" })], total: 5 }),
      { text: "5 titles in library", cards: ["Kept"] },
    ],
    [
      "members of the wrong type",
      () =>
        HttpResponse.json({
          items: [{ id: "odd", title: { text: "Object" }, status: 7, notes: ["n"], createdAt: 5, posterUrl: {} }],
          total: "lots",
        }),
      // A total that is not a number counts the films received.
      { text: "1 title in library", cards: ["Untitled"] },
    ],
  ])(
    "stays up on %s",
    async (_name, answer, expected) => {
      answerList(answer);
      renderScreen("/uploads/dashboard");
      expect(await screen.findByText(expected.text)).toBeInTheDocument();
      expect(screen.getByRole("heading", { name: "Dashboard" })).toBeInTheDocument();
      expect(cards().map((card) => card.getAttribute("aria-label"))).toEqual(expected.cards);
    },
    20000,
  );

  it("shows the first hundred of a 10,000-film answer and searches only those", async () => {
    const assets = Array.from({ length: 10000 }, (_, index) => makeAsset({ title: `Reel ${index}` }));
    servePortal({ assets, total: 10000 });
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");
    expect(await screen.findByText("10000 titles in library", {}, { timeout: 15000 })).toBeInTheDocument();
    expect(cards()).toHaveLength(100);
    expect(cards().at(-1)).toHaveAttribute("aria-label", "Reel 99");

    await user.type(screen.getByPlaceholderText("Search"), "Reel 150");
    expect(cards()).toHaveLength(0);
    expect(screen.getByText("No films match your search or filter.")).toBeInTheDocument();
  }, 60000);
});

describe("sign-in against a hostile answer", () => {
  it.each<[string, () => Response]>([
    ["broken JSON", () => jsonText('{"token": "t')],
    [
      "a page instead of JSON",
      () => new HttpResponse("<html><body>Welcome</body></html>", { headers: { "content-type": "text/html" } }),
    ],
    ["no token", () => HttpResponse.json({ producer: { fullName: "Nobody" } })],
    ["a token that is not text", () => HttpResponse.json({ token: { value: "t" }, producer: {} })],
    ["JSON null", () => jsonText("null")],
  ])("stays signed out and shows its own text on %s", async (_name, answer) => {
    useAuthStore.getState().logout();
    portalServer.use(http.post(`${PORTAL}/api/v3/producer/auth/login`, answer));
    const user = userEvent.setup();
    const app = renderApp("/login");
    await screen.findByRole("heading", { name: "Welcome back!" });
    await user.type(screen.getByLabelText("Email"), "ada@example.com");
    await user.type(screen.getByLabelText("Password"), "pw");
    await user.click(screen.getByRole("button", { name: "Login" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Login failed. Please try again.");
    expect(useAuthStore.getState().authToken).toBeNull();
    expect(app.location().pathname).toBe("/login");
  });
});

describe("the uploads list against a hostile queue answer", () => {
  it.each<[string, () => Response, string[]]>([
    ["broken JSON", () => jsonText('{"items": ['), []],
    ["items that are not a list", () => HttpResponse.json({ items: { 0: "job" } }), []],
    [
      "entries and members of the wrong type",
      () =>
        HttpResponse.json({
          items: [
            null,
            "job",
            {
              id: "odd",
              assetId: "a",
              pipelineStage: "uploading",
              queuePosition: 0,
              stageLabel: {},
              errorMessage: 5,
              originalFilename: 3,
              asset: "t",
            },
          ],
        }),
      ["Cancel upload for Untitled upload"],
    ],
  ])("stays up on %s", async (_name, answer, cancelButtons) => {
    portalServer.use(http.get(`${FILM_LIBRARY}/queue`, answer));
    renderScreen("/uploads/new-upload");
    await screen.findByRole("heading", { name: "In progress" });
    await waitFor(() =>
      expect(
        screen
          .queryAllByRole("button", { name: /^Cancel upload for/ })
          .map((button) => button.getAttribute("aria-label")),
      ).toEqual(cancelButtons),
    );
    expect(screen.getByText("Drag and drop your file here")).toBeInTheDocument();
  });
});

describe("portal texts with markup", () => {
  it("shows a title, file name and notes with markup as plain text on the card, the detail dialog and the queue", async () => {
    installFakeBridge().handle("host_app_version", () => "0.1.0");
    portalServer.use(http.get(ZORV_TRANSFER_RELEASES_URL, () => HttpResponse.json({})));
    const asset = makeAsset({
      title: MARKUP,
      originalFilename: `<script>window.__hostile = 2</script>.mp4`,
      notes: MARKUP,
    });
    servePortal({
      assets: [asset],
      jobs: [makeJob({ assetId: asset.id!, pipelineStage: "uploading", stageLabel: MARKUP, asset: { title: MARKUP } })],
    });
    const user = userEvent.setup();
    const view = renderScreen("/uploads/dashboard");

    const card = await screen.findByRole("button", { name: MARKUP });
    expect(within(card).getByText(MARKUP)).toBeInTheDocument();
    await user.click(card);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getAllByText(MARKUP).length).toBeGreaterThanOrEqual(2);
    expect(within(dialog).getByText(/<script>window.__hostile = 2<\/script>\.mp4/)).toBeInTheDocument();
    await user.keyboard("{Escape}");

    view.router.history.push("/uploads/new-upload");
    await screen.findByRole("heading", { name: "In progress" });
    expect(await screen.findByText(MARKUP)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: `Cancel upload for ${MARKUP}` })).toBeInTheDocument();

    // Nothing the portal wrote became an element or ran.
    expect(document.querySelector('img[src="x"]')).toBeNull();
    expect(document.querySelector("b, script")).toBeNull();
    expect((window as { __hostile?: number }).__hostile).toBeUndefined();
  }, 20000);
});

describe("portal addresses that are not web addresses", () => {
  const HOSTILE = [
    "javascript:alert(1)",
    "  JavaScript:alert(1)",
    "data:text/html,<script>alert(1)</script>",
    "vbscript:x",
    "file:///etc/passwd",
    "//evil.test/p.jpg",
    "not a url",
  ];

  it.each(HOSTILE)("never uses %s as a thumbnail or a video poster", async (posterUrl) => {
    servePortal({
      assets: [
        makeAsset({ title: "Hostile poster", posterUrl }),
        makeAsset({ title: "Good poster", posterUrl: "https://cdn.test/p.jpg" }),
      ],
    });
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");
    const hostile = await screen.findByRole("button", { name: "Hostile poster" });
    expect(hostile.querySelector("img")).toHaveAttribute("src", FILM_LIBRARY_PLACEHOLDER_THUMBNAIL);
    expect(screen.getByRole("button", { name: "Good poster" }).querySelector("img")).toHaveAttribute(
      "src",
      "https://cdn.test/p.jpg",
    );

    await user.click(hostile);
    const dialog = await screen.findByRole("dialog");
    const video = await waitFor(() => {
      const element = dialog.querySelector("video");
      expect(element).not.toBeNull();
      return element!;
    });
    expect(video.getAttribute("poster")).toBeNull();
  });

  it.each(HOSTILE)("refuses %s as a playback address for the player and the download", async (playbackUrl) => {
    const bridge = installFakeBridge();
    bridge.handle("host_app_version", () => "0.1.0");
    bridge.handle("host_save_dialog", () => "/home/me/film.mp4");
    bridge.handle("media_download_url_to_path", () => null);
    portalServer.use(http.get(ZORV_TRANSFER_RELEASES_URL, () => HttpResponse.json({})));
    servePortal({ assets: [makeAsset({ title: "Cloud film" })] });
    portalServer.use(http.get(`${FILM_LIBRARY}/:id/playback`, () => HttpResponse.json({ playbackUrl })));
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");

    await user.click(await screen.findByRole("button", { name: "Cloud film" }));
    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByText("Could not load playback URL.")).toBeInTheDocument();
    expect(dialog.querySelector("video")).toBeNull();

    await user.click(within(dialog).getByRole("button", { name: "Download" }));
    expect(await within(dialog).findByText("Download failed.")).toBeInTheDocument();
    expect(bridge.calls.some((call) => call.name === "media_download_url_to_path")).toBe(false);
  });

  it("refuses a playback address that is not a web address in the browser too", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    servePortal({ assets: [makeAsset({ title: "Cloud film" })] });
    portalServer.use(
      http.get(`${FILM_LIBRARY}/:id/playback`, () => HttpResponse.json({ playbackUrl: "javascript:alert(1)" })),
    );
    const user = userEvent.setup();
    renderScreen("/uploads/dashboard");
    await user.click(await screen.findByRole("button", { name: "Cloud film" }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("button", { name: "Download" }));
    expect(await within(dialog).findByText("Download failed.")).toBeInTheDocument();
    expect(open).not.toHaveBeenCalled();
  });

  it.each(HOSTILE)("shows no update banner whose button would open %s", async (downloadPageUrl) => {
    const bridge = installFakeBridge();
    bridge.handle("host_app_version", () => "1.0.0");
    bridge.handle("host_open_url", () => null);
    const manifest = (url: string) => ({ downloadPageUrl: url, latest: { version: "2.0.0", summary: "New." } });
    portalServer.use(http.get(ZORV_TRANSFER_RELEASES_URL, () => HttpResponse.json(manifest(downloadPageUrl))));
    servePortal({ assets: [] });
    renderScreen("/uploads/dashboard");
    await screen.findByText("0 titles in library");
    await waitFor(() => expect(bridge.calls.some((call) => call.name === "host_app_version")).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(screen.queryByText(/Update available/)).not.toBeInTheDocument();
    expect(bridge.calls.some((call) => call.name === "host_open_url")).toBe(false);
  });
});
