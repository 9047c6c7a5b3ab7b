// The test runner's DOM library ships no types; this is the little the tests use.
declare module "jsdom" {
  export class JSDOM {
    constructor(html: string, options?: { runScripts?: "dangerously"; pretendToBeVisual?: boolean });
    readonly window: Window;
  }
}
