// The core's commands as the page may call them: every name the core knows,
// the arguments it decodes for each, and the JSON it answers. A misspelt
// name, a missing key or a value of the wrong type fails to compile instead
// of failing at run time with "Command … not found" or "invalid args".
//
// The argument table below is also a value, so a test can hold it against
// commandSchema.json, the list the core states of itself.

import { invoke } from "./core";

/** A JSON type the core decodes an argument as. */
export type ArgType = "string" | "boolean" | "integer" | "string[]" | "object" | "bytes";

/** An argument's type; a trailing "?" marks one the call may leave out (or send as null). */
export type ArgSpec = ArgType | `${ArgType}?`;

/** Argument keys in the order the core reads them; the first bad key names the failure. */
type ArgTable = { readonly [key: string]: ArgSpec };

// ---------------------------------------------------------------------------
// Answers.

/** A file or folder of the vault tree. Folders come first, then files; each group by name. */
export type VaultNode = VaultFolder | VaultFile;

export interface VaultFolder {
  kind: "folder";
  name: string;
  path: string;
  children: VaultNode[];
}

export interface VaultFile {
  kind: "file";
  name: string;
  path: string;
  /** A Markdown or text note the editor opens; other files are listed but not edited. */
  editable: boolean;
}

export interface FileStat {
  mtime_ms: number;
  size: number;
}

/** One knowledge-base entry; the optional fields are absent, not null, when empty. */
export interface KbItem {
  path: string;
  filename: string;
  title: string;
  tags: string[];
  type: string;
  status: string;
  createdMs: number;
  updatedMs: number;
  /** Search answers only. */
  snippet?: string;
  /** Search answers only. */
  score?: number;
  id: string;
  needsConversion: boolean;
  conflictOf?: string;
  conflictTag?: string;
}

/** Local knowledge-base files changed since the pair's last completed sync. */
export interface PendingReport {
  /** The pair has synced before; without that nothing is listed as pending. */
  recorded: boolean;
  /** Paths relative to the folder, "/" between components, in byte order. */
  pending: string[];
}

/** A file or folder in a workspace folder's own trash. */
export interface TrashItem {
  /** Its name inside the trash folder. */
  trashedName: string;
  /** Where it was, as given when it was trashed. */
  originalPath: string;
  name: string;
  deletedMs: number;
}

/** The phone layout's own two folders. */
export interface MobileRoots {
  notesRoot: string;
  kbRoot: string;
}

/** One entry of a phone folder listing: folders first, each group newest first. */
export interface MobileEntry {
  name: string;
  path: string;
  /** The entry itself is a folder; a link never is. */
  isDir: boolean;
  /** A Markdown note holding a plan block. */
  isPlan: boolean;
  /** 0 when the time could not be read. */
  mtimeMs: number;
}

export interface BackupFileInfo {
  name: string;
  size: number;
  modifiedMs: number;
}

export interface BackupContents {
  /** The settings manifest, byte for byte as it was written. */
  manifest: string;
  kbFiles: number;
  /** True for a sealed backup. */
  locked: boolean;
}

export interface BackupWriteResult {
  kbFiles: number;
  bytes: number;
}

/** The connected Google account; a field Google does not give is empty. */
export interface GoogleAccount {
  email: string;
  name: string;
}

export interface InitialFile {
  path: string;
  /** Empty for a mail file, which the page opens by its path. */
  content: string;
}

/**
 * What each command answers. Commands without a value answer null.
 *
 * The external-vault and phone-export commands are registered, but on the
 * desktop they always refuse with the core's message; their answers exist
 * only on the phones, so they stay `unknown` here. Commands the core knows
 * but has no body for yet answer "Command … not found"; their answers are
 * `unknown` too.
 */
export interface CommandResults {
  // application shell
  app_platform: "desktop" | "ios" | "android";
  copy_file_into: string;
  device_default_name: string;
  file_create: null;
  file_delete: null;
  file_rename: null;
  /** Null for a folder, or for a missing file in a folder that is there. */
  file_stat: FileStat | null;
  filter_supported_paths: string[];
  folder_create: null;
  list_system_fonts: string[];
  /** Null when no session was saved yet. */
  load_session: string | null;
  load_session_start: string | null;
  open_external: null;
  open_html_in_browser: null;
  /** Null when the program was started without a file to open. */
  open_initial_file: InitialFile | null;
  path_is_dir: boolean;
  read_clipboard_html: string;
  read_text_file: string;
  reveal_in_explorer: null;
  save_downloaded_bytes: null;
  save_downloaded_file: null;
  /** The full path of the saved picture. */
  save_image_bytes: string;
  save_session: null;
  save_session_pieces: null;
  save_session_started: null;
  take_pending_capture: string[];
  take_pending_open: string[];
  vault_list_files: VaultFolder;
  write_binary_file: null;
  /** A guarded save's conflict copy (its bare file name), else null. */
  write_text_file: string | null;

  // knowledge base, trash, external vaults
  /** The full path written. */
  kb_create: string;
  kb_list: KbItem[];
  kb_search: KbItem[];
  mobile_delete_trash: null;
  mobile_empty_trash: null;
  mobile_list_dir: MobileEntry[];
  /** Newest first. */
  mobile_list_trash: TrashItem[];
  /** The path where the entry now lies. */
  mobile_restore_trash: string;
  mobile_roots: MobileRoots;
  /** The trashed name, the key the other trash commands take. */
  mobile_trash: string;
  ext_vault_create: unknown;
  ext_vault_delete_trash: unknown;
  ext_vault_empty_trash: unknown;
  ext_vault_forget: unknown;
  ext_vault_list: unknown;
  ext_vault_list_trash: unknown;
  ext_vault_mkdir: unknown;
  ext_vault_pick: unknown;
  ext_vault_read: unknown;
  ext_vault_read_bytes: unknown;
  ext_vault_rename: unknown;
  ext_vault_restore_trash: unknown;
  ext_vault_trash: unknown;
  ext_vault_write: unknown;

  // folder sync
  clear_sync_diag: null;
  /** The diagnostics log's text; empty when there is none. */
  read_sync_diag: string;
  /** Null once the run is started; its outcome arrives as "sync:done" or "sync:error". */
  sync_folders: null;
  sync_pending: PendingReport;
  sync_set_hold: null;

  // Google Drive and sign-in
  drive_sync: null;
  google_account: GoogleAccount;
  google_cancel_connect: null;
  /** False in a build that was given no Google client: no sign-in is offered. */
  google_configured: boolean;
  /** Null once the account is connected and kept; a cancelled or failed sign-in rejects. */
  google_connect: null;
  google_disconnect: null;
  google_ios_complete: null;
  google_ios_connect: null;
  google_status: boolean;

  // backups and encryption
  /** The settings text. */
  backup_decrypt: string;
  /** The sealed envelope as JSON text. */
  backup_encrypt: string;
  backup_passphrase: string;
  backup_read: BackupContents;
  /** The number of files restored. */
  backup_restore_kb: number;
  backup_write: BackupWriteResult;
  kb_backup_zip: null;
  kb_list_backups: BackupFileInfo[];
  /** The number of files restored. */
  kb_restore_zip: number;
  list_backup_files: BackupFileInfo[];
  write_rotating_backup: null;
  /** The automatic-backup password in the desktop's keyring, or null when none is kept. */
  autobackup_password_get: string | null;
  /** "" removes the password. */
  autobackup_password_set: null;

  // export, print, diagrams, text recognition
  diagram_editor_available: boolean;
  /** Null once the hidden view exists; the outcome follows as "pdf-export-done". */
  export_pdf_native: null;
  mobile_export_render_pdf: unknown;
  mobile_export_share: unknown;
  mobile_export_write_file: unknown;
  /** The picture's text lines joined with "\n"; "" for a picture without text. */
  ocr_image: string;
  ocr_image_data: string;
  /** The recognition engine's name ("tesseract"); fails when it cannot start. */
  ocr_provider: string;
  /** Null once the hidden view exists, before the dialog shows. */
  print_native: null;
}

/** Every core command name. */
export type CommandName = keyof CommandResults;

// ---------------------------------------------------------------------------
// Arguments. `null` stands for a command the core has no body for yet: its
// arguments are not known, so any object passes.

const S = "string";
const OS = "string?";

export const COMMAND_ARGS = {
  // application shell
  app_platform: {},
  copy_file_into: { src: S, destDir: S },
  device_default_name: {},
  file_create: { path: S, content: S },
  file_delete: { path: S },
  file_rename: { from: S, to: S },
  file_stat: { path: S },
  filter_supported_paths: { paths: "string[]" },
  folder_create: { path: S },
  list_system_fonts: {},
  load_session: {},
  load_session_start: {},
  open_external: { url: S },
  open_html_in_browser: { path: OS, content: S },
  open_initial_file: {},
  path_is_dir: { path: S },
  read_clipboard_html: {},
  read_text_file: { path: S },
  reveal_in_explorer: { path: S },
  // The path (UTF-8), a NUL, then the file's bytes, as the whole request body.
  save_downloaded_bytes: { body: "bytes" },
  save_downloaded_file: { path: S, dataBase64: S },
  save_image_bytes: { destDir: S, stem: S, ext: S, dataBase64: S },
  // The session document's UTF-8 text is the whole request body.
  save_session: { body: "bytes" },
  // A line naming the document's pieces in order, then the bytes of those sent now.
  save_session_pieces: { body: "bytes" },
  save_session_started: { body: "bytes" },
  take_pending_capture: {},
  take_pending_open: {},
  vault_list_files: { path: S },
  write_binary_file: { path: S, dataBase64: S },
  // Every save is crash-safe; `atomic` is still accepted but changes nothing.
  // With `expect` the save is guarded: a text the file no longer holds is
  // kept as a conflict copy (documents/notes.ts), or with `ifUnchanged` the
  // save writes nothing and fails with "CHANGED_ON_DISK" (documents/saving.ts).
  write_text_file: { path: S, content: S, atomic: "boolean?", expect: OS, device: OS, ifUnchanged: "boolean?" },

  // knowledge base, trash, external vaults
  kb_create: { root: S, filename: S, content: S },
  kb_list: { root: S },
  kb_search: { root: S, query: S },
  mobile_delete_trash: { root: S, trashedName: S },
  mobile_empty_trash: { root: S },
  mobile_list_dir: { dir: S },
  mobile_list_trash: { root: S },
  mobile_restore_trash: { root: S, trashedName: S },
  mobile_roots: {},
  mobile_trash: { root: S, path: S },
  ext_vault_create: { bookmarkId: S, relPath: S, content: S },
  ext_vault_delete_trash: { bookmarkId: S, trashedName: S },
  ext_vault_empty_trash: { bookmarkId: S },
  ext_vault_forget: { bookmarkId: S },
  ext_vault_list: { bookmarkId: S, relDir: S },
  ext_vault_list_trash: { bookmarkId: S },
  ext_vault_mkdir: { bookmarkId: S, relDir: S },
  ext_vault_pick: {},
  ext_vault_read: { bookmarkId: S, relPath: S },
  ext_vault_read_bytes: { bookmarkId: S, relPath: S },
  ext_vault_rename: { bookmarkId: S, fromRel: S, toRel: S },
  ext_vault_restore_trash: { bookmarkId: S, trashedName: S },
  ext_vault_trash: { bookmarkId: S, relPath: S },
  ext_vault_write: { bookmarkId: S, relPath: S, content: S },

  // folder sync
  clear_sync_diag: {},
  read_sync_diag: {},
  sync_folders: {
    module: S,
    localRoot: S,
    remoteRoot: S,
    device: S,
    hold: "string[]",
    parallel: "integer?",
    allowMassDelete: "boolean?",
    restore: "boolean?",
  },
  sync_pending: { localRoot: S, remoteKey: S },
  sync_set_hold: { module: S, paths: "string[]" },

  // Google Drive and sign-in
  drive_sync: {
    module: S,
    localRoot: S,
    driveFolder: S,
    device: S,
    hold: "string[]",
    parallel: "integer?",
    allowMassDelete: "boolean?",
    restore: "boolean?",
  },
  google_account: {},
  google_cancel_connect: {},
  google_configured: {},
  google_connect: {},
  google_disconnect: {},
  google_ios_complete: { callbackUrl: S },
  google_ios_connect: {},
  google_status: {},

  // backups and encryption
  // The envelope: the object of nine keys that backup_encrypt answers as text.
  backup_decrypt: { envelope: "object", password: S },
  backup_encrypt: { plaintext: S, password: S },
  backup_passphrase: {},
  backup_read: { path: S, password: OS },
  backup_restore_kb: { path: S, password: OS, target: S },
  backup_write: { target: S, manifest: S, kbRoot: OS, password: OS, keep: "integer?" },
  kb_backup_zip: { root: S, backupFolder: S, filename: S, keep: "integer" },
  kb_list_backups: { backupFolder: S },
  kb_restore_zip: { zipPath: S, targetFolder: S },
  list_backup_files: { folder: S },
  write_rotating_backup: { folder: S, filename: S, content: S, keep: "integer" },
  autobackup_password_get: {},
  autobackup_password_set: { password: S },

  // export, print, diagrams, text recognition
  diagram_editor_available: {},
  export_pdf_native: { html: S, outputPath: S },
  mobile_export_render_pdf: { html: S, fileName: S },
  mobile_export_share: { path: S },
  mobile_export_write_file: { base64: S, fileName: S },
  ocr_image: { path: S },
  // The picture's bytes are the whole request body, not a key of an object.
  ocr_image_data: { body: "bytes" },
  ocr_provider: {},
  print_native: { html: S },
} as const satisfies { readonly [K in CommandName]: ArgTable | null };

// ---------------------------------------------------------------------------
// From the table to argument types.

type Decoded<T> = T extends "string"
  ? string
  : T extends "boolean"
    ? boolean
    : T extends "integer"
      ? number
      : T extends "string[]"
        ? readonly string[]
        : T extends "object"
          ? object
          : T extends "bytes"
            ? Uint8Array
            : never;

type RequiredKeys<A> = { [K in keyof A]: A[K] extends `${string}?` ? never : K }[keyof A];
type OptionalKeys<A> = Exclude<keyof A, RequiredKeys<A>>;
type Unmarked<T> = T extends `${infer U}?` ? U : T;

type ArgsOf<A> = {
  -readonly [K in RequiredKeys<A>]: Decoded<A[K]>;
} & {
  // The core reads a null like a missing key.
  -readonly [K in OptionalKeys<A>]?: Decoded<Unmarked<A[K]>> | null;
};

type Flatten<T> = { [K in keyof T]: T[K] };

/** The argument object a command takes. */
export type CommandArgs<K extends CommandName> = (typeof COMMAND_ARGS)[K] extends ArgTable
  ? [keyof (typeof COMMAND_ARGS)[K]] extends [never]
    ? Record<string, never> // takes no arguments: any key is a mistake
    : Flatten<ArgsOf<(typeof COMMAND_ARGS)[K]>>
  : Record<string, unknown>;

export type CommandResult<K extends CommandName> = CommandResults[K];

// Arguments may be left out where every key is optional.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
type ArgsParam<K extends CommandName> = {} extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

/** Calls a core command. Rejects with the core's message (a plain string). */
export function call<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  const table: ArgTable | null = COMMAND_ARGS[name];
  const given = (args[0] ?? {}) as Record<string, unknown>;
  // A command that takes bytes gets them as its raw request body.
  if (table && table.body === "bytes") return invoke<CommandResult<K>>(name, given.body as Uint8Array);
  return invoke<CommandResult<K>>(name, given);
}
