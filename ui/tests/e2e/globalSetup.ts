import { rm } from "node:fs/promises";
import type { TestProject } from "vitest/node";
import { makeTestMedia, type TestMedia } from "./media";
import { bundleForPage } from "./pageModules";

/** Modules of the interface built for a running page (see `bundleForPage`). */
export interface PageBundles {
  /** The exercise chooser mounted on its own: `window.__exerciseChooser.mountChooser()`. */
  exerciseChooser: string;
  /** The video store: `window.__videoStore`. */
  videoStore: string;
}

declare module "vitest" {
  export interface ProvidedContext {
    testMedia: TestMedia;
    pageBundles: PageBundles;
  }
}

// Test takes are made with FFmpeg, and the page bundles built with Vite, once per run before any
// file starts: built inside a file's hook, beside the other files' browsers on a loaded machine,
// a bundle took minutes.
export default async function setup(project: TestProject) {
  const { dir, ...media } = await makeTestMedia();
  project.provide("testMedia", media);
  project.provide("pageBundles", {
    exerciseChooser: await bundleForPage("tests/e2e/chooserModule.ts", "__exerciseChooser"),
    videoStore: await bundleForPage("src/lib/videoStore.ts", "__videoStore"),
  });
  return async () => {
    await rm(dir, { recursive: true, force: true });
  };
}
