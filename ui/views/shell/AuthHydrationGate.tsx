import { useEffect, type ReactNode } from "react";
import { HYDRATION_WAIT_TIMEOUT_MS, useAuthStore, waitForAuthStoreHydration } from "../../core/session";
import { Spinner } from "../elements/icons";

export const HYDRATION_TIMEOUT_MS = HYDRATION_WAIT_TIMEOUT_MS;

/**
 * Holds every screen back until the persisted session has been read, for at
 * most 2000 ms; the wait marks the store as read when it runs out. `hasHydrated`
 * never goes back to false, so once open the gate stays open.
 */
export function AuthHydrationGate({ children }: { children?: ReactNode }) {
  const hasHydrated = useAuthStore((state) => state.hasHydrated);
  useEffect(() => {
    if (!hasHydrated) void waitForAuthStoreHydration();
  }, [hasHydrated]);

  if (!hasHydrated) {
    return (
      <div className="flex min-h-[40vh] items-center justify-center" aria-busy="true">
        <Spinner className="size-5" />
      </div>
    );
  }
  return <>{children}</>;
}
