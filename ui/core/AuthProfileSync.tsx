import { useEffect } from "react";
import { useProducerMe } from "./producerQueries";
import { useAuthStore } from "./session";

/** Keeps the stored profile in step with the portal's while a session is held. Renders nothing. */
export function AuthProfileSync(): null {
  const token = useAuthStore((state) => state.authToken);
  const { data } = useProducerMe({ enabled: Boolean(token) });
  const producer = data?.producer;
  useEffect(() => {
    if (producer) useAuthStore.getState().setProducer(producer);
  }, [producer]);
  return null;
}
