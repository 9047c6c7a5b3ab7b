// The framework's event service: core events and the host's own window
// events reach the page through the one IPC object.

export { listen } from "./core";
export type { CoreEvent, UnlistenFn } from "./core";
