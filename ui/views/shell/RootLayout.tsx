import { Outlet } from "@tanstack/react-router";
import { AuthHydrationGate } from "./AuthHydrationGate";
import { ContainerWithGradient } from "./ContainerWithGradient";

export function RootLayout() {
  return (
    <div className="container-main min-h-screen">
      <ContainerWithGradient contentClassName="mt-4 mb-0 flex-1">
        <AuthHydrationGate>
          <Outlet />
        </AuthHydrationGate>
      </ContainerWithGradient>
    </div>
  );
}
