// The native side as the stores see it, for unit tests: the SQL bridge backed by SQLite (sql.js)
// with the project's own migrations applied, and the file commands of the "videos" and
// "thumbnails" folders kept in memory with the same slice rules as the core.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import initSqlJs, { type Database, type SqlValue } from "sql.js";
import { installFakeBridge } from "./fakeBridge";

const NATIVE_ROOT = resolve(import.meta.dirname, "../../../native");
const FIRST_MIGRATION = "0001_initial_tables.sql";

// Found by what it holds, so the folder may move inside the native tree.
function findMigrationsDir(dir: string): string | null {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (!statSync(path).isDirectory()) continue;
    if (entry === "migrations" && readdirSync(path).includes(FIRST_MIGRATION)) return path;
    const found = findMigrationsDir(path);
    if (found) return found;
  }
  return null;
}

function migrations(): string[] {
  const dir = findMigrationsDir(NATIVE_ROOT);
  if (!dir) throw new Error(`no migrations folder with ${FIRST_MIGRATION} under ${NATIVE_ROOT}`);
  return readdirSync(dir)
    .filter((name) => /^\d+_.*\.sql$/.test(name))
    .sort()
    .map((name) => readFileSync(join(dir, name), "utf8"));
}

let sqlJs: ReturnType<typeof initSqlJs> | null = null;

/** A fresh in-memory database at the schema the core creates. */
export async function migratedDatabase(): Promise<Database> {
  sqlJs ??= initSqlJs();
  const db = new (await sqlJs).Database();
  for (const sql of migrations()) {
    db.exec("BEGIN");
    db.exec(sql);
    db.exec("COMMIT");
  }
  return db;
}

type Args = Record<string, unknown>;
/** Replaces one command; `next` runs the stand-in's own answer. */
export type CommandOverride = (args: Args, next: () => Promise<unknown>) => unknown;

function sqlError(error: unknown): string {
  return `database error: ${error instanceof Error ? error.message : String(error)}`;
}

// The core's rule for a file-name argument: one entry directly inside its folder.
function plainName(name: unknown): string {
  const text = name as string;
  if (text === "" || text === "." || text === "..") {
    throw `Invalid file name ${JSON.stringify(text)}: the name does not name a file`;
  }
  if (/[/\\]/.test(text)) {
    throw `Invalid file name ${JSON.stringify(text)}: the name holds a path separator`;
  }
  return text;
}

function videoName(name: string): string {
  return name.endsWith(".mp4") || name.endsWith(".webm") ? name : `${name}.mp4`;
}

export interface NativeStandIn {
  db: Database;
  /** Finished recordings by stored name. */
  videos: Map<string, Uint8Array>;
  /** Recordings still receiving slices, by stored name (the core's ".partial" files). */
  partials: Map<string, Uint8Array>;
  thumbnails: Map<string, Uint8Array>;
  /** Every command called, in order, with its arguments. */
  calls: Array<{ command: string; args: Args }>;
  override(command: string, handler: CommandOverride): void;
  rows<T = Record<string, unknown>>(query: string, values?: SqlValue[]): T[];
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const joined = new Uint8Array(a.length + b.length);
  joined.set(a);
  joined.set(b, a.length);
  return joined;
}

export async function installNativeStandIn(): Promise<NativeStandIn> {
  const db = await migratedDatabase();
  const videos = new Map<string, Uint8Array>();
  const partials = new Map<string, Uint8Array>();
  const thumbnails = new Map<string, Uint8Array>();
  const calls: NativeStandIn["calls"] = [];
  const overrides = new Map<string, CommandOverride>();

  const rows = <T>(query: string, values: SqlValue[] = []): T[] => {
    const statement = db.prepare(query);
    try {
      statement.bind(values);
      const result: T[] = [];
      while (statement.step()) result.push(statement.getAsObject() as T);
      return result;
    } finally {
      statement.free();
    }
  };

  const commands: Record<string, (args: Args) => unknown> = {
    "plugin:sql|load": () => "sqlite:app.db",
    "plugin:sql|select": (args) => {
      try {
        return rows(args.query as string, args.values as SqlValue[]);
      } catch (error) {
        throw sqlError(error);
      }
    },
    "plugin:sql|execute": (args) => {
      try {
        db.run(args.query as string, args.values as SqlValue[]);
      } catch (error) {
        throw sqlError(error);
      }
      const [last] = rows<{ id: number }>("SELECT last_insert_rowid() AS id");
      return { rowsAffected: db.getRowsModified(), lastInsertId: last?.id ?? null };
    },
    save_video_file: ({ filename, data, chunkIndex, totalChunks }) => {
      const name = videoName(filename as string);
      const bytes = new Uint8Array(Buffer.from(data as string, "base64"));
      const index = chunkIndex as number;
      const count = totalChunks as number;
      if (index === 0) {
        partials.set(name, bytes);
      } else {
        const partial = partials.get(name);
        if (!partial) throw `Missing partial file for chunk ${index + 1} of ${count}`;
        partials.set(name, concat(partial, bytes));
      }
      if (index + 1 === count) {
        videos.set(name, partials.get(name)!);
        partials.delete(name);
      }
      return name;
    },
    save_thumbnail_file: ({ filename, data }) => {
      thumbnails.set(filename as string, new Uint8Array(Buffer.from(data as string, "base64")));
      return null;
    },
    delete_video_file: ({ filename }) => {
      videos.delete(videoName(plainName(filename)));
      partials.delete(videoName(plainName(filename)));
      return null;
    },
    delete_thumbnail_file: ({ filename }) => {
      thumbnails.delete(plainName(filename));
      return null;
    },
    get_video_path: ({ filename }) => {
      if (!videos.has(filename as string)) throw "Video file not found";
      return `/data/videos/${filename as string}`;
    },
    get_video_file: ({ filename }) => {
      const bytes = videos.get(filename as string);
      if (!bytes) throw "Video file not found";
      return Buffer.from(bytes).toString("base64");
    },
    get_thumbnail_file: ({ filename }) => {
      const bytes = thumbnails.get(filename as string);
      if (!bytes) throw "Thumbnail file not found";
      return Buffer.from(bytes).toString("base64");
    },
  };

  const bridge = installFakeBridge();
  bridge.core.invoke.mockImplementation(async (command, args = {}) => {
    calls.push({ command, args });
    const own = commands[command];
    const next = async () => {
      if (!own) throw `Command ${command} not allowed by ACL`;
      return own(args);
    };
    const override = overrides.get(command);
    return override ? override(args, next) : next();
  });

  return {
    db,
    videos,
    partials,
    thumbnails,
    calls,
    override: (command, handler) => void overrides.set(command, handler),
    rows,
  };
}

/** The statements the stores sent, in order, each with its bound values. */
export function statements(standIn: NativeStandIn): Array<[string, unknown[]]> {
  return standIn.calls
    .filter(({ command }) => command === "plugin:sql|select" || command === "plugin:sql|execute")
    .map(({ args }) => [args.query as string, args.values as unknown[]]);
}
