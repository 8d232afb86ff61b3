import { useRouter } from "@tanstack/react-router";
import { flushSync } from "react-dom";
import { useProducerLogout } from "../../core/producerQueries";
import { useAuthStore } from "../../core/session";
import { Avatar, AvatarFallback } from "../elements/avatar";
import { Button } from "../elements/button";
import { LogOutIcon, UploadIcon } from "../elements/icons";
import { useNavigateToHref } from "../shell/navigation";
import { producerDisplayName, producerInitials } from "./identity";

export function HeaderDashboard() {
  const producer = useAuthStore((state) => state.producer);
  const logout = useProducerLogout();
  const navigateToHref = useNavigateToHref();
  const router = useRouter();
  const name = producerDisplayName(producer);
  const email = typeof producer?.email === "string" ? producer.email : "";

  const openNewUpload = () => navigateToHref("/uploads/new-upload");
  // Clearing the session makes this page's guard send the producer to
  // sign-in with a way back here at once; a deliberate sign-out then replaces
  // that entry with the plain sign-in page.
  const signOut = async () => {
    flushSync(() => logout());
    await router.navigate({ to: "/login", replace: true });
  };

  return (
    <header className="flex items-center justify-between">
      <div className="flex items-center gap-2">
        <Avatar className="size-9 border border-gray-300">
          <AvatarFallback className="text-sm font-semibold">{producerInitials(name)}</AvatarFallback>
        </Avatar>
        <div className="flex min-w-0 flex-col">
          <span className="text-base font-bold">{name}</span>
          {email ? <span className="text-xs text-gray-400">{email}</span> : null}
        </div>
      </div>

      <div className="hidden items-center gap-2 md:flex">
        <Button size="sm" className="mx-2 rounded-full text-xs" onClick={openNewUpload}>
          <UploadIcon />
          Upload Video
        </Button>
        <Button variant="outline" size="sm" className="rounded-full text-xs" onClick={() => void signOut()}>
          <LogOutIcon />
          Sign out
        </Button>
      </div>
      <div className="flex items-center gap-2 md:hidden">
        <Button size="icon-sm" className="rounded-full" aria-label="Upload Video" onClick={openNewUpload}>
          <UploadIcon />
        </Button>
        <Button
          variant="outline"
          size="icon-sm"
          className="rounded-full"
          aria-label="Sign out"
          onClick={() => void signOut()}
        >
          <LogOutIcon />
        </Button>
      </div>
    </header>
  );
}
