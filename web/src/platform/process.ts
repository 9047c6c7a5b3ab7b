// The process service: the page may restart the program, never just end it.

import { invoke } from "./core";

/**
 * Restarts the program. The page hears "beforeunload" first, and its last
 * calls are answered before the old process ends.
 */
export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}
