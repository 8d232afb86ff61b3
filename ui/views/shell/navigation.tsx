import { useRouter } from "@tanstack/react-router";
import { useCallback, useEffect, useRef } from "react";

export type HistoryMode = "push" | "replace";

/**
 * Navigation to an address held as text ("/path?search"), such as a sanitised
 * redirect target, which the typed route options cannot express.
 */
export function useNavigateToHref(): (href: string, mode?: HistoryMode) => void {
  const router = useRouter();
  return useCallback(
    (href: string, mode: HistoryMode = "push") => {
      if (mode === "replace") router.history.replace(href);
      else router.history.push(href);
    },
    [router],
  );
}

/** Replaces the current history entry with `href`, once, as soon as it renders. */
export function NavigateToHref({ href }: { href: string }) {
  const navigateToHref = useNavigateToHref();
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    navigateToHref(href, "replace");
  }, [href, navigateToHref]);
  return null;
}
