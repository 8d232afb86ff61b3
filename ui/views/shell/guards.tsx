import { useRouterState } from "@tanstack/react-router";
import type { ReactNode } from "react";
import { useAuthStore } from "../../core/session";
import { AuthLoading } from "./loading";
import { NavigateToHref } from "./navigation";
import { safeInternalRedirect } from "./safeInternalRedirect";

export const SIGNED_IN_HOME = "/uploads/dashboard";

/**
 * The path and search of the screen on show. While a navigation is under way
 * the router's location already holds the next address; a guard must decide
 * on the one it is guarding, or it would chase its own redirect.
 */
function useShownLocation(): { pathname: string; search: Record<string, unknown> } {
  const pathname = useRouterState({
    select: (state) => state.matches[state.matches.length - 1]?.pathname ?? state.location.pathname,
  });
  const search = useRouterState({
    select: (state) =>
      (state.matches[state.matches.length - 1]?.search ?? state.location.search) as Record<string, unknown>,
  });
  return { pathname, search };
}

/** Shows the signed-in screens only with a session; otherwise sends the user to sign in and back here afterwards. */
export function RequireAuth({ children }: { children?: ReactNode }) {
  const hasHydrated = useAuthStore((state) => state.hasHydrated);
  const token = useAuthStore((state) => state.authToken);
  const { pathname } = useShownLocation();

  if (!hasHydrated) return <AuthLoading />;
  if (!token) return <NavigateToHref href={`/login?redirect=${encodeURIComponent(pathname)}`} />;
  return <>{children}</>;
}

/** Keeps a signed-in user off the signed-out screens: on to the requested page, or to `fallbackTo`. */
export function RedirectIfAuthenticated({
  children,
  fallbackTo = SIGNED_IN_HOME,
}: {
  children?: ReactNode;
  fallbackTo?: string;
}) {
  const hasHydrated = useAuthStore((state) => state.hasHydrated);
  const token = useAuthStore((state) => state.authToken);
  const { search } = useShownLocation();

  if (!hasHydrated) return <AuthLoading />;
  if (token) return <NavigateToHref href={safeInternalRedirect(search.redirect) ?? fallbackTo} />;
  return <>{children}</>;
}
