/** This build has no Google Drive provider: a Drive hub makes no job, so nothing calls the Drive command. */
export const DRIVE_AVAILABLE = false;
