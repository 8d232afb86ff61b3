import { useQuery } from "@tanstack/react-query";
import { ZORV_TRANSFER_RELEASES_URL } from "../../core/api";
import { getAppVersion, isDesktopRuntime } from "../../core/bridge";
import { webAddress } from "../../core/portalValues";
import { fetchManifest } from "./manifest";
import { isNewerSemver } from "./semver";

export const RELEASE_MANIFEST_STALE_TIME_MS = 3600000;
export const RELEASE_MANIFEST_RETRY_DELAY_MS = 1000;

export const releaseQueryKeys = {
  manifest: () => ["zorv-transfer-releases", ZORV_TRANSFER_RELEASES_URL] as const,
  appVersion: () => ["app-version"] as const,
};

export interface ZorvTransferUpdate {
  currentVersion: string;
  latestVersion: string;
  summary: string;
  downloadPageUrl: string;
  releasedAt: string;
}

/** The newer release to announce, or null while there is none (or the check is not done or failed). */
export function useZorvTransferUpdate(): ZorvTransferUpdate | null {
  const desktop = isDesktopRuntime();
  const manifest = useQuery({
    queryKey: releaseQueryKeys.manifest(),
    queryFn: () => fetchManifest(),
    enabled: desktop,
    staleTime: RELEASE_MANIFEST_STALE_TIME_MS,
    retry: 1,
    retryDelay: RELEASE_MANIFEST_RETRY_DELAY_MS,
  });
  const appVersion = useQuery({
    queryKey: releaseQueryKeys.appVersion(),
    queryFn: () => getAppVersion(),
    enabled: desktop,
    staleTime: Infinity,
  });

  const currentVersion = typeof appVersion.data === "string" ? appVersion.data : "";
  const latest = manifest.data?.latest;
  const latestVersion = typeof latest?.version === "string" ? latest.version : "";
  if (!latestVersion || !currentVersion || !isNewerSemver(latestVersion, currentVersion)) return null;
  return {
    currentVersion,
    latestVersion,
    summary: typeof latest?.summary === "string" ? latest.summary : "",
    // The banner's button opens this in the system browser, so only a web
    // address counts; anything else leaves the banner away.
    downloadPageUrl: webAddress(manifest.data?.downloadPageUrl) ?? "",
    releasedAt: typeof latest?.releasedAt === "string" ? latest.releasedAt : "",
  };
}
