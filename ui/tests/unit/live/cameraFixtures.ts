import type { Camera } from "../../../src/lib/signaling/cameraLinks";

/** A connected phone camera; `extra` overrides any field. */
export function camera(uuid: string, number: number, extra: Partial<Camera> = {}): Camera {
  return { uuid, number, label: `Camera ${number}`, connected: true, ...extra };
}

export function cameraMap(...cameras: Camera[]): Map<string, Camera> {
  return new Map(cameras.map((entry) => [entry.uuid, entry]));
}

export const portrait = { width: 720, height: 1280, orientation: "portrait" } as const;
export const landscape = { width: 1280, height: 720, orientation: "landscape" } as const;
export const square = { width: 720, height: 720, orientation: "square" } as const;
