// The one database connection of the interface. The SQL bridge keeps the real connection per
// database name, so the object here only names it; every statement binds its values to "?".
import { invoke as invokeNative } from "./nativeBridge";

export const DATABASE_URL = "sqlite:app.db";

export type SqlValue = string | number | boolean | null;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number | null;
}

export interface Database {
  readonly path: string;
  /** Resolves with the rows, keyed by column name. */
  select<Row = Record<string, unknown>>(
    query: string,
    values?: readonly SqlValue[],
  ): Promise<Row[]>;
  execute(query: string, values?: readonly SqlValue[]): Promise<ExecuteResult>;
}

function connection(path: string): Database {
  return {
    path,
    select: <Row>(query: string, values: readonly SqlValue[] = []) =>
      invokeNative<Row[]>("plugin:sql|select", { db: path, query, values }),
    execute: (query: string, values: readonly SqlValue[] = []) =>
      invokeNative<ExecuteResult>("plugin:sql|execute", { db: path, query, values }),
  };
}

let shared: Database | null = null;

/**
 * Opens the database on the first call and hands out the same object afterwards. A failed open
 * rejects with the bridge's text and leaves nothing cached, so the next call tries again.
 */
export async function getDb(): Promise<Database> {
  if (shared) return shared;
  const loaded = await invokeNative<unknown>("plugin:sql|load", { db: DATABASE_URL });
  shared = connection(typeof loaded === "string" && loaded ? loaded : DATABASE_URL);
  return shared;
}
