// The application's own name and version, as the program reports them.

import { invoke } from "./core";

/** The program's version, "1.12.10" for this build. */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** The product's name, "Velmor". */
export function getName(): Promise<string> {
  return invoke<string>("plugin:app|name");
}
