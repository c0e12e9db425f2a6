import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { App } from "../../src/App";
import { installFakeBridge } from "./fakeBridge";

afterEach(cleanup);

function renderApp() {
  return render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

describe("App", () => {
  it("shows the window once after the first render, even under StrictMode", async () => {
    const bridge = installFakeBridge();
    const { rerender } = renderApp();
    rerender(
      <StrictMode>
        <App />
      </StrictMode>,
    );

    await waitFor(() => expect(bridge.window.show).toHaveBeenCalled());
    expect(bridge.window.show).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("heading", { name: "Quorbis" })).toBeDefined();
  });

  it("keeps running when the window cannot be shown", async () => {
    const bridge = installFakeBridge();
    bridge.window.show.mockRejectedValueOnce("no window");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});

    renderApp();

    await waitFor(() =>
      expect(logged).toHaveBeenCalledWith("[WINDOW] Failed to show the window:", "no window"),
    );
    expect(screen.getByRole("button", { name: "Greet" })).toBeDefined();
  });

  it.each([
    ["the answer", true, "Hello, Ada!"],
    ["the error text", false, "greet failed"],
  ])("greets with the typed name and shows %s", async (_case, succeeds, shown) => {
    const bridge = installFakeBridge();
    if (succeeds) bridge.core.invoke.mockResolvedValueOnce(shown);
    else bridge.core.invoke.mockRejectedValueOnce(shown);
    renderApp();

    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Ada" } });
    fireEvent.click(screen.getByRole("button", { name: "Greet" }));

    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(shown));
    expect(bridge.core.invoke).toHaveBeenCalledWith("greet", { name: "Ada" });
  });
});
