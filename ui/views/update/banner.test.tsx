import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { afterEach, describe, expect, it } from "vitest";
import { ZORV_TRANSFER_RELEASES_URL } from "../../core/api";
import { createQueryClient } from "../../core/queryClient";
import { installFakeBridge, removeFakeBridge } from "../../pipeline/testing/fakeBridge";
import { portalServer, usePortalServer } from "../../test/portal";
import { fetchManifest } from "./manifest";
import { UpdateAvailableBanner } from "./UpdateAvailableBanner";

usePortalServer();
afterEach(() => removeFakeBridge());

function serveManifest(answer: () => Response) {
  const seen: Request[] = [];
  portalServer.use(
    http.get(ZORV_TRANSFER_RELEASES_URL, ({ request }) => {
      seen.push(request);
      return answer();
    }),
  );
  return seen;
}

function manifest(version: string, downloadPageUrl = "http://localhost:5002/downloads") {
  return { productName: "ZORV Transfer", downloadPageUrl, latest: { version, summary: "Faster uploads." } };
}

function renderBanner(appVersion: string) {
  const bridge = installFakeBridge();
  bridge.handle("host_app_version", () => appVersion);
  bridge.handle("host_open_url", () => null);
  const client = createQueryClient();
  const view = render(
    <QueryClientProvider client={client}>
      <UpdateAvailableBanner />
    </QueryClientProvider>,
  );
  return { ...view, bridge, client };
}

describe("update banner", () => {
  it.each([
    ["v1.10.0", "1.2.0", "Update available — vv1.10.0"],
    ["1.10.0", "1.2.0", "Update available — v1.10.0"],
  ])("announces %s over %s", async (latest, own, line) => {
    serveManifest(() => HttpResponse.json(manifest(latest)));
    const user = userEvent.setup();
    const { bridge } = renderBanner(own);
    const banner = await screen.findByRole("status");
    expect(banner).toHaveTextContent(line);
    expect(banner).toHaveTextContent(`You have v${own}. Faster uploads.`);
    await user.click(screen.getByRole("button", { name: "Download update" }));
    expect(bridge.calls.find((call) => call.name === "host_open_url")?.args).toEqual({
      url: "http://localhost:5002/downloads",
    });
  });

  it.each([
    ["a beta of the same release", manifest("1.4.0-beta.2"), "1.4.0"],
    ["the release over its beta", manifest("1.4.0"), "1.4.0-beta.2"],
    ["no download page", manifest("1.4.1", ""), "1.4.0"],
    ["an older release", manifest("1.9.9"), "2.0"],
    ["no latest release", { downloadPageUrl: "http://x/downloads" }, "1.0.0"],
  ])("stays away for %s", async (_name, body, own) => {
    const seen = serveManifest(() => HttpResponse.json(body));
    const { bridge } = renderBanner(own);
    await waitFor(() => expect(seen).toHaveLength(1));
    await waitFor(() => expect(bridge.calls.some((call) => call.name === "host_app_version")).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  it("asks once more after a 503, then gives up quietly", async () => {
    const seen = serveManifest(() => new HttpResponse("busy", { status: 503 }));
    const { client } = renderBanner("1.0.0");
    await waitFor(() => expect(seen).toHaveLength(2), { timeout: 3000 });
    await waitFor(() =>
      expect(client.getQueryState(["zorv-transfer-releases", ZORV_TRANSFER_RELEASES_URL])?.status).toBe("error"),
    );
    expect(seen).toHaveLength(2);
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  it("fetches past the HTTP cache and without the bearer token", async () => {
    const seen = serveManifest(() => HttpResponse.json(manifest("2.0.0")));
    const { useAuthStore } = await import("../../core/session");
    useAuthStore.getState().setSession("secret-token", {});
    try {
      await expect(fetchManifest()).resolves.toMatchObject({ latest: { version: "2.0.0" }, history: [] });
    } finally {
      useAuthStore.getState().logout();
    }
    expect(seen[0]!.headers.get("authorization")).toBeNull();
    expect(seen[0]!.cache).toBe("no-store");

    serveManifest(() => new HttpResponse("nope", { status: 404 }));
    await expect(fetchManifest()).rejects.toThrow("Release check failed (404)");
    await expect(fetchManifest("")).resolves.toBeNull();
  });

  it("does nothing outside the desktop app", async () => {
    const seen = serveManifest(() => HttpResponse.json(manifest("9.0.0")));
    render(
      <QueryClientProvider client={createQueryClient()}>
        <UpdateAvailableBanner />
      </QueryClientProvider>,
    );
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(seen).toHaveLength(0);
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });
});
