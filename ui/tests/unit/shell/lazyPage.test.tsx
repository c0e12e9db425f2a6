import { Suspense, type ComponentType } from "react";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { lazyPage } from "../../../src/lib/lazyPage";

afterEach(cleanup);

function controlledPage() {
  let finish!: (page: ComponentType) => void;
  let loads = 0;
  const Page = lazyPage(() => {
    loads += 1;
    return new Promise<ComponentType>((done) => (finish = done));
  });
  const Loaded = () => <h2>Library</h2>;
  return { Page, loaded: () => act(async () => finish(Loaded)), loads: () => loads };
}

describe("lazyPage", () => {
  it("shows the page once its module has loaded, then at once on every later showing", async () => {
    const { Page, loaded, loads } = controlledPage();
    const first = render(
      <Suspense fallback={<p>loading</p>}>
        <Page />
      </Suspense>,
    );
    expect(screen.getByText("loading")).toBeDefined();
    await loaded();
    expect(screen.getByRole("heading", { name: "Library" })).toBeDefined();
    first.unmount();

    render(
      <Suspense fallback={<p>loading</p>}>
        <Page />
      </Suspense>,
    );
    expect(screen.getByRole("heading", { name: "Library" })).toBeDefined();
    expect(loads()).toBe(1);
  });

  it("renders without suspending after a preload", async () => {
    const { Page, loaded, loads } = controlledPage();
    const preloading = Page.preload();
    await loaded();
    await preloading;

    render(
      <Suspense fallback={<p>loading</p>}>
        <Page />
      </Suspense>,
    );
    expect(screen.getByRole("heading", { name: "Library" })).toBeDefined();
    expect(screen.queryByText("loading")).toBeNull();
    expect(loads()).toBe(1);
  });

  it("loads again when shown after a preload that failed", async () => {
    let loads = 0;
    const Page = lazyPage(async () => {
      loads += 1;
      if (loads === 1) throw new TypeError("Failed to fetch dynamically imported module");
      return () => <h2>Library</h2>;
    });
    await expect(Page.preload()).rejects.toThrow(TypeError);

    render(
      <Suspense fallback={<p>loading</p>}>
        <Page />
      </Suspense>,
    );
    expect(await screen.findByRole("heading", { name: "Library" })).toBeDefined();
    expect(loads).toBe(2);
  });
});
