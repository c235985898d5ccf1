// The app lock's status, as the back end answers it.
import { type Handlers } from "../fake-shell";

export const lockHandlers: Handlers = {
  lock_status: (_args, fake) => structuredClone(fake.world.lock),
};
