// One behaviour of an editor that its owner switches while the editor lives.
// It sits in a compartment of its own and is made again only when one of its
// inputs changed: reconfiguring costs a new measure of the editor, and for a
// language a new parse, so an unchanged input must cost nothing.

import { Compartment, type Extension, type StateEffect } from "@codemirror/state";

export interface Switched<A extends readonly unknown[]> {
  /** The behaviour for these inputs, to build the editor's first state with. */
  of(...inputs: A): Extension;
  /** The effect that switches to the behaviour for these inputs; null when it is the one in place. */
  to(...inputs: A): StateEffect<unknown> | null;
}

/** Inputs are compared by identity, so `make` must be given values, not fresh objects, to be skipped. */
export function switched<A extends readonly unknown[]>(make: (...inputs: A) => Extension): Switched<A> {
  const compartment = new Compartment();
  let inPlace: A | null = null;
  return {
    of(...inputs) {
      inPlace = inputs;
      return compartment.of(make(...inputs));
    },
    to(...inputs) {
      if (inPlace && inPlace.length === inputs.length && inPlace.every((value, i) => Object.is(value, inputs[i]))) return null;
      inPlace = inputs;
      return compartment.reconfigure(make(...inputs));
    },
  };
}
