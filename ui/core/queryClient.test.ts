import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiClientError } from "./api";
import { createQueryClient, queryRetryDelay, shouldRetryQuery } from "./queryClient";

describe("query retry rule", () => {
  it.each([
    { failures: 0, error: new Error("x"), retry: true },
    { failures: 1, error: new Error("x"), retry: true },
    { failures: 2, error: new Error("x"), retry: false },
    { failures: 0, error: new ApiClientError("gone", 500, {}), retry: true },
    { failures: 0, error: new ApiClientError("unauthorised", 401, {}), retry: false },
    { failures: 0, error: new ApiClientError("forbidden", 403, {}), retry: true },
  ])("after $failures earlier failures with $error.message", ({ failures, error, retry }) => {
    expect(shouldRetryQuery(failures, error)).toBe(retry);
  });

  it.each([
    [0, 1000],
    [1, 2000],
    [4, 16000],
    [5, 30000],
    [10, 30000],
  ])("waits min(1000 × 2^%i, 30000) = %i ms", (n, ms) => {
    expect(queryRetryDelay(n)).toBe(ms);
  });
});

describe("the application's query cache", () => {
  afterEach(() => vi.useRealTimers());

  it("makes at most three attempts, 1000 ms then 2000 ms apart", async () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    const attempts: number[] = [];
    const queryFn = vi.fn(async () => {
      attempts.push(Date.now());
      throw new Error("portal down");
    });
    const result = client.fetchQuery({ queryKey: ["k"], queryFn }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(10000);
    await expect(result).resolves.toMatchObject({ message: "portal down" });
    expect(attempts.map((t) => t - attempts[0]!)).toEqual([0, 1000, 3000]);
  });

  it("does not retry a 401, nor any mutation, and drops unused results after 5 minutes", async () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    const queryFn = vi.fn(async () => {
      throw new ApiClientError("expired", 401, {});
    });
    const query = client.fetchQuery({ queryKey: ["me"], queryFn }).catch(() => undefined);
    await vi.advanceTimersByTimeAsync(5000);
    await query;
    expect(queryFn).toHaveBeenCalledTimes(1);

    const mutationFn = vi.fn(async () => {
      throw new Error("nope");
    });
    const mutation = client.getMutationCache().build(client, { mutationFn });
    await expect(mutation.execute(undefined)).rejects.toThrow("nope");
    expect(mutationFn).toHaveBeenCalledTimes(1);

    await client.fetchQuery({ queryKey: ["kept"], queryFn: async () => 1 });
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000 - 1);
    expect(client.getQueryData(["kept"])).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.getQueryData(["kept"])).toBeUndefined();
  });
});
