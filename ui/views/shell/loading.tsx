import { Spinner } from "../elements/icons";

export function AuthLoading() {
  return (
    <div className="flex min-h-[40vh] items-center justify-center">
      <p className="text-sm text-gray-400">Loading…</p>
    </div>
  );
}

export function RoutePending() {
  return (
    <div className="flex min-h-[40vh] items-center justify-center">
      <Spinner className="size-4 text-gray-400" />
      <span className="sr-only">Loading route…</span>
    </div>
  );
}
