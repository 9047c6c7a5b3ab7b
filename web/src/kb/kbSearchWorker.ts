// Runs knowledge-base searches off the page thread: see kbSearchRows.ts.

import { kbSearchService, type KbSearchAsk, type KbSearchReply } from "./kbSearchRows";

const post = (reply: KbSearchReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);
const handle = kbSearchService(post, (input, init) => fetch(input, init));

self.onmessage = (e: MessageEvent<KbSearchAsk>) => handle(e.data);
