// Every question the program asks the user goes through one host mounted in
// the window. A request is a promise: the answer, or the cancelled value.
//
// The three request functions reach the host through a slot it fills while
// mounted; that slot is the one piece of module state here, because callers
// are plain modules with no handle on the component tree.

export interface PromptItem {
  id: string;
  label: string;
  note?: string;
  checked?: boolean;
}

interface RequestBase {
  title: string;
  detail?: string;
  confirmLabel?: string;
}

export interface TextRequest extends RequestBase {
  value?: string;
  password?: boolean;
}

export interface ConfirmRequest extends RequestBase {
  danger?: boolean;
}

export interface ChooseRequest extends RequestBase {
  items: PromptItem[];
}

export type PromptRequest =
  | ({ kind: "prompt" } & TextRequest)
  | ({ kind: "confirm" } & ConfirmRequest)
  | ({ kind: "choose" } & ChooseRequest);

type Answer = string | boolean | string[] | null;

/** A request on its way to the user, with the way back to its caller. */
export interface PendingPrompt {
  request: PromptRequest;
  /** Answers the request; only the first answer counts. */
  answer(value: Answer): void;
  /** Answers the request as cancelled: null, or false for a yes/no question. */
  cancel(): void;
}

export type PromptSlot = (pending: PendingPrompt) => void;

let slot: PromptSlot | null = null;

/** The host's side: it receives every request while attached. The returned function detaches it. */
export function attachPromptHost(receive: PromptSlot): () => void {
  slot = receive;
  return () => {
    if (slot === receive) slot = null;
  };
}

function cancelledValue(kind: PromptRequest["kind"]): Answer {
  return kind === "confirm" ? false : null;
}

function ask(request: PromptRequest, name: string): Promise<Answer> {
  const cancelled = cancelledValue(request.kind);
  if (!slot) {
    console.error(`${name} called with no <PromptHost /> mounted`);
    return Promise.resolve(cancelled);
  }
  const receive = slot;
  return new Promise<Answer>((resolve) => {
    let answered = false;
    const answer = (value: Answer) => {
      if (answered) return;
      answered = true;
      resolve(value);
    };
    receive({ request, answer, cancel: () => answer(cancelled) });
  });
}

/** A line of text, exactly as typed; null when cancelled. */
export function promptText(request: TextRequest): Promise<string | null> {
  return ask({ kind: "prompt", ...request }, "promptText") as Promise<string | null>;
}

/** True when confirmed; false when refused or cancelled. */
export function confirmAsk(request: ConfirmRequest): Promise<boolean> {
  return ask({ kind: "confirm", ...request }, "confirmAsk") as Promise<boolean>;
}

/** The ids ticked, in the order they became ticked; null when cancelled. */
export function chooseItems(request: ChooseRequest): Promise<string[] | null> {
  return ask({ kind: "choose", ...request }, "chooseItems") as Promise<string[] | null>;
}
