import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { ErrorBoundary } from "../../../src/Components/ErrorBoundary";

afterEach(cleanup);

function Exploding(): never {
  throw new Error("secret detail of the failure");
}

describe("ErrorBoundary", () => {
  it("replaces the tree by the card and logs the error once with its component stack", () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});

    render(
      <ErrorBoundary>
        <p>page content</p>
        <Exploding />
      </ErrorBoundary>,
    );

    const card = screen.getByRole("alert");
    expect(card.textContent).toContain("Something went wrong");
    expect(card.textContent).toContain(
      "The application encountered an unexpected error and needs to reload.",
    );
    expect(screen.getByRole("button", { name: "Reload App" })).toBeDefined();
    expect(screen.queryByText("page content")).toBeNull();
    expect(document.body.textContent).not.toContain("secret detail");

    const boundaryLines = consoleError.mock.calls.filter(([tag]) => tag === "[ERROR_BOUNDARY]");
    expect(boundaryLines).toHaveLength(1);
    const [, message, context] = boundaryLines[0]!;
    expect(message).toMatch(/error boundary/i);
    expect(context).toMatchObject({
      error: expect.objectContaining({ message: "secret detail of the failure" }),
      componentStack: expect.stringContaining("Exploding"),
    });
  });

  it("renders its children while nothing fails", () => {
    render(
      <ErrorBoundary>
        <p>page content</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText("page content")).toBeDefined();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
