// The updater service. This system updates the program through its package
// manager, so the check never finds an update and nothing is downloaded.

import { invoke } from "./core";

export interface DownloadEvent {
  event: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number; chunkLength?: number };
}

export interface Update {
  version: string;
  body?: string;
  date?: string;
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
}

interface UpdateAnswer {
  version: string;
  body?: string;
  date?: string;
}

/** The available update, or null when there is none. */
export async function check(): Promise<Update | null> {
  const answer = await invoke<UpdateAnswer | null>("plugin:updater|check");
  if (!answer) return null;
  return {
    ...answer,
    async downloadAndInstall() {
      await invoke("plugin:updater|download_and_install", { version: answer.version });
    },
  };
}
