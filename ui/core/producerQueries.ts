import {
  useMutation,
  useQuery,
  useQueryClient,
  type UseMutationOptions,
  type UseQueryOptions,
} from "@tanstack/react-query";
import { useCallback } from "react";
import { clearProducerToken, zorvApi } from "./api";
import { producerQueryKeys } from "./queryKeys";
import type { LoginCredentials, LoginResponse, ProducerMeResponse } from "./records";
import { useAuthStore } from "./session";

export const PRODUCER_ME_STALE_TIME_MS = 60000;

type ProducerMeKey = ReturnType<typeof producerQueryKeys.me>;
export type UseProducerMeOptions = Partial<
  Omit<UseQueryOptions<ProducerMeResponse, Error, ProducerMeResponse, ProducerMeKey>, "queryKey" | "queryFn">
>;

export function useProducerMe(options: UseProducerMeOptions = {}) {
  const token = useAuthStore((state) => state.authToken);
  const { enabled, ...rest } = options;
  return useQuery({
    queryKey: producerQueryKeys.me(),
    queryFn: () => zorvApi.auth.me(),
    staleTime: PRODUCER_ME_STALE_TIME_MS,
    ...rest,
    enabled: Boolean(token) && enabled !== false,
  });
}

export type UseProducerLoginOptions = Omit<UseMutationOptions<LoginResponse, Error, LoginCredentials>, "mutationFn">;

export function useProducerLogin(options: UseProducerLoginOptions = {}) {
  const client = useQueryClient();
  const { onSuccess, ...rest } = options;
  return useMutation<LoginResponse, Error, LoginCredentials>({
    ...rest,
    mutationFn: (credentials) => zorvApi.auth.login(credentials),
    onSuccess: (...args) => {
      // Mark the profile stale without waiting for its refetch; the caller's
      // own handler (navigation, usually) should not wait on it.
      void client.invalidateQueries({ queryKey: producerQueryKeys.me() });
      return onSuccess?.(...args);
    },
  });
}

/** The sign-out action: drops the session and the cached profile; the portal is not asked. */
export function useProducerLogout(): () => void {
  const client = useQueryClient();
  return useCallback(() => {
    clearProducerToken();
    client.removeQueries({ queryKey: producerQueryKeys.auth() });
  }, [client]);
}
