import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  children?: ReactNode;
}

interface State {
  error: unknown;
  componentStack: string;
}

function describe(error: unknown): string {
  if (error instanceof Error) return error.stack || error.message || String(error);
  if (error && typeof error === "object") {
    const { stack, message } = error as { stack?: unknown; message?: unknown };
    if (typeof stack === "string" && stack) return stack;
    if (typeof message === "string" && message) return message;
  }
  return String(error);
}

/**
 * The one boundary around the whole interface. It has no colours of its own
 * from the theme: when rendering fails the theme may be what broke.
 */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, componentStack: "" };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    // A thrown `undefined` or `null` must still show the page.
    return { error: error ?? new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? "";
    console.error("Velmor crashed during render:", error, componentStack);
    this.setState({ componentStack });
  }

  private readonly retry = () => {
    this.setState({ error: null, componentStack: "" });
  };

  render(): ReactNode {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    const details = describe(error) + (componentStack ? `\n\nComponent stack:${componentStack.startsWith("\n") ? "" : "\n"}${componentStack}` : "");
    return (
      <div
        role="alert"
        data-testid="error-boundary"
        style={{
          position: "fixed",
          inset: 0,
          overflow: "auto",
          background: "#ffffff",
          color: "#1f2328",
          padding: "24px 28px",
          fontFamily: "system-ui, sans-serif",
        }}
      >
        <h1 style={{ fontSize: 22, margin: "0 0 12px" }}>Velmor hit an error</h1>
        <p style={{ margin: "0 0 12px" }}>Something went wrong while rendering. Please send this message to the developer.</p>
        <pre
          data-testid="error-details"
          style={{ whiteSpace: "pre-wrap", wordBreak: "break-word", background: "#f6f8fa", padding: 12, borderRadius: 6, fontSize: 12 }}
        >
          {details}
        </pre>
        <button type="button" onClick={this.retry} style={{ marginTop: 12, padding: "6px 14px" }}>
          Try again
        </button>
      </div>
    );
  }
}
