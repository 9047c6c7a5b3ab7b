#!/usr/bin/env node
// A browser for the flows, made the test home's default for web links: it
// follows the address it is given and every redirect after it, as a browser
// would, and keeps the last page it got, so a flow can read what the user
// would have been shown.
//
//   fake_browser.mjs FOLDER URL
//
// FOLDER gets "visits" (each address on a line, as it is reached) and, once
// the last page is in, "page.html" (its bytes) and "status" (its status).
import { appendFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [folder, start] = process.argv.slice(2);
if (!folder || !start) {
  console.error("usage: fake_browser.mjs FOLDER URL");
  process.exit(2);
}

// Written whole or not at all: a flow waits for the file to appear.
function keep(name, data) {
  const part = join(folder, `${name}.part`);
  writeFileSync(part, data);
  renameSync(part, join(folder, name));
}

let url = start;
for (let hops = 0; ; hops++) {
  appendFileSync(join(folder, "visits"), `${url}\n`);
  let reply;
  try {
    reply = await fetch(url, { redirect: "manual" });
  } catch (e) {
    keep("status", `failed: ${e.cause?.code ?? e.message}`);
    process.exit(1);
  }
  const next = reply.headers.get("location");
  if (reply.status >= 300 && reply.status < 400 && next && hops < 10) {
    await reply.arrayBuffer();
    url = new URL(next, url).href;
    continue;
  }
  keep("page.html", Buffer.from(await reply.arrayBuffer()));
  keep("status", String(reply.status));
  break;
}
