// A request whose answer counts only while no newer request of the same kind has started. The
// promise never rejects: it tells whether the request is still the latest and how it ended.
export type Latest<R> = { latest: boolean } & ({ ok: true; value: R } | { ok: false; error: unknown });

export function latestOnly<A extends unknown[], R>(send: (...args: A) => Promise<R>) {
  let serial = 0;
  return async (...args: A): Promise<Latest<R>> => {
    const mine = ++serial;
    try {
      const value = await send(...args);
      return { latest: mine === serial, ok: true, value };
    } catch (error) {
      return { latest: mine === serial, ok: false, error };
    }
  };
}
