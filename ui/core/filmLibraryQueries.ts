import { useQuery, type UseQueryOptions } from "@tanstack/react-query";
import { zorvApi } from "./api";
import { filmLibraryQueryKeys } from "./queryKeys";
import type { FilmLibraryListPage, FilmLibraryListParams } from "./records";
import { useAuthStore } from "./session";

export const FILM_LIBRARY_LIST_STALE_TIME_MS = 30000;

type ListKey = ReturnType<typeof filmLibraryQueryKeys.list>;
export type UseFilmLibraryListOptions = Partial<
  Omit<UseQueryOptions<FilmLibraryListPage, Error, FilmLibraryListPage, ListKey>, "queryKey" | "queryFn">
>;

export function useFilmLibraryList(params: FilmLibraryListParams = {}, options: UseFilmLibraryListOptions = {}) {
  const token = useAuthStore((state) => state.authToken);
  const { enabled, ...rest } = options;
  return useQuery({
    queryKey: filmLibraryQueryKeys.list(params, token),
    queryFn: () => zorvApi.filmLibrary.list(params),
    staleTime: FILM_LIBRARY_LIST_STALE_TIME_MS,
    ...rest,
    enabled: Boolean(token) && enabled !== false,
  });
}
