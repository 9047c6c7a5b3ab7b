// Listings arrive in any order: a slow listing of a big vault may answer
// after a later one, or after the user switched to another vault. Only the
// answer to the newest request, for the vault still active, is applied.

export interface ListingTicket {
  /** Whether this answer may still be applied, with the vault active now. */
  current(activeKey: string | null): boolean;
}

export interface ListingGate {
  /** A request for the listing of `key` (the vault's id) starts. */
  begin(key: string | null): ListingTicket;
}

export function createListingGate(): ListingGate {
  let newest = 0;
  return {
    begin(key) {
      const mine = ++newest;
      return { current: (activeKey) => mine === newest && activeKey === key };
    },
  };
}
