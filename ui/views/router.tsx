import {
  createHashHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Navigate,
  Outlet,
  useRouterState,
  type RouterHistory,
} from "@tanstack/react-router";
import { DashboardPage } from "./dashboard/DashboardPage";
import { LoginPage } from "./login/LoginPage";
import { NewUploadPage } from "./upload/NewUploadPage";
import { RedirectIfAuthenticated, RequireAuth, SIGNED_IN_HOME } from "./shell/guards";
import { RoutePending } from "./shell/loading";
import { RootLayout } from "./shell/RootLayout";
import { safeInternalRedirect } from "./shell/safeInternalRedirect";
import { WelcomePage } from "./welcome/WelcomePage";

export interface RedirectSearch {
  redirect?: string;
}

function readRedirect(search: Record<string, unknown>): RedirectSearch {
  return typeof search.redirect === "string" ? { redirect: search.redirect } : {};
}

export function WelcomeRoutePage() {
  return (
    <RedirectIfAuthenticated>
      <WelcomePage />
    </RedirectIfAuthenticated>
  );
}

export function LoginRoutePage() {
  return (
    <RedirectIfAuthenticated>
      <LoginPage />
    </RedirectIfAuthenticated>
  );
}

/** The frame of the signed-in screens. "/uploads" on its own has no screen and leads to the dashboard. */
export function UploadsLayout() {
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  return (
    <RequireAuth>
      {pathname.replace(/\/+$/, "") === "/uploads" ? <Navigate to={SIGNED_IN_HOME} replace /> : <Outlet />}
    </RequireAuth>
  );
}

export const rootRoute = createRootRoute({
  component: RootLayout,
  // Paths outside the table have no screen; the welcome page decides where a
  // signed-in user belongs.
  notFoundComponent: () => <Navigate to="/" replace />,
});

export const indexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  validateSearch: readRedirect,
  component: WelcomeRoutePage,
});

export const loginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/login",
  validateSearch: (search: Record<string, unknown>): RedirectSearch => {
    const redirect = safeInternalRedirect(search.redirect);
    return redirect ? { redirect } : {};
  },
  component: LoginRoutePage,
});

export const uploadsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/uploads",
  component: UploadsLayout,
});

export const dashboardRoute = createRoute({
  getParentRoute: () => uploadsRoute,
  path: "/dashboard",
  component: DashboardPage,
});

export const newUploadRoute = createRoute({
  getParentRoute: () => uploadsRoute,
  path: "/new-upload",
  component: NewUploadPage,
});

export const routeTree = rootRoute.addChildren([
  indexRoute,
  loginRoute,
  uploadsRoute.addChildren([dashboardRoute, newUploadRoute]),
]);

/** The path lives in the URL fragment, so navigation never reloads the page. */
export function createAppRouter(history: RouterHistory = createHashHistory()) {
  return createRouter({
    routeTree,
    history,
    defaultPendingMs: 1000,
    defaultPendingComponent: RoutePending,
  });
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module "@tanstack/react-router" {
  interface Register {
    router: AppRouter;
  }
}
