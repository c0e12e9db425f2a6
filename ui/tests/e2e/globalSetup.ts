import { rm } from "node:fs/promises";
import type { TestProject } from "vitest/node";
import { makeTestMedia, type TestMedia } from "./media";

declare module "vitest" {
  export interface ProvidedContext {
    testMedia: TestMedia;
  }
}

export default async function setup(project: TestProject) {
  const { dir, ...media } = await makeTestMedia();
  project.provide("testMedia", media);
  return async () => {
    await rm(dir, { recursive: true, force: true });
  };
}
