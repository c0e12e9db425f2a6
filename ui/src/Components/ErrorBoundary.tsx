import { Component, type ErrorInfo, type ReactNode } from "react";
import { CircleAlert, RotateCcw } from "lucide-react";
import { getLogger } from "../lib/logger";
import { Button } from "./ui/Button";
import { Card, CardContent, CardHeader, CardTitle } from "./ui/Card";

const logger = getLogger("ERROR_BOUNDARY");

/** What the window shows in place of the interface after a render error; no details, no stack. */
export function ErrorCard() {
  return (
    <div className="flex min-h-full items-center justify-center bg-background">
      <Card className="m-[16px] w-full max-w-[28rem]" role="alert">
        <CardHeader className="items-center text-center">
          <div className="mb-2 flex size-12 items-center justify-center rounded-full bg-red-100">
            <CircleAlert className="size-6 text-destructive" aria-hidden="true" />
          </div>
          <CardTitle>Something went wrong</CardTitle>
        </CardHeader>
        <CardContent className="flex flex-col gap-6 text-center">
          <p className="text-sm text-muted-foreground">
            The application encountered an unexpected error and needs to reload.
          </p>
          {/* A fresh start of the page; the native side and its data stay as they are. */}
          <Button size="lg" className="w-full" onClick={() => window.location.reload()}>
            <RotateCcw />
            Reload App
          </Button>
        </CardContent>
      </Card>
    </div>
  );
}

interface ErrorBoundaryState {
  failed: boolean;
}

/** Stays on the error card until the page is reloaded. */
export class ErrorBoundary extends Component<{ children: ReactNode }, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(): ErrorBoundaryState {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    logger.error("Uncaught error in the page tree caught by the error boundary", {
      error,
      componentStack: info.componentStack,
    });
  }

  override render(): ReactNode {
    return this.state.failed ? <ErrorCard /> : this.props.children;
  }
}
