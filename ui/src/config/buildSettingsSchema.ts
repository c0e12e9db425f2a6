// The build settings file is shared with the native build, which may grow keys the interface
// has no business seeing. Only the keys listed here reach the bundle, each checked for its type,
// so a typo in the file fails the build instead of shipping `undefined`.

export interface BuildSettings {
  appPort: number;
  devServerPort: number;
  signalingOrigin: string;
  signalingKey: string;
  connectPageOrigin: string;
  stunServers: string[];
  updateEndpoint: string;
  updatePublicKey: string;
  analyticsHost: string;
  analyticsKey: string;
}

type Kind = "port" | "string" | "string[]";

const SCHEMA: Record<keyof BuildSettings, Kind> = {
  appPort: "port",
  devServerPort: "port",
  signalingOrigin: "string",
  signalingKey: "string",
  connectPageOrigin: "string",
  stunServers: "string[]",
  updateEndpoint: "string",
  updatePublicKey: "string",
  analyticsHost: "string",
  analyticsKey: "string",
};

function matches(kind: Kind, value: unknown): boolean {
  switch (kind) {
    case "port":
      return typeof value === "number" && Number.isInteger(value) && value > 0 && value < 65536;
    case "string":
      return typeof value === "string";
    case "string[]":
      return Array.isArray(value) && value.every((item) => typeof item === "string");
  }
}

export function parseBuildSettings(raw: unknown): BuildSettings {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) {
    throw new Error("build settings: expected a JSON object");
  }
  const source = raw as Record<string, unknown>;
  const picked: Record<string, unknown> = {};
  for (const [key, kind] of Object.entries(SCHEMA) as [keyof BuildSettings, Kind][]) {
    if (!(key in source)) throw new Error(`build settings: missing key ${key}`);
    const value = source[key];
    if (!matches(kind, value)) throw new Error(`build settings: ${key} must be a ${kind}`);
    picked[key] = value;
  }
  return picked as unknown as BuildSettings;
}
