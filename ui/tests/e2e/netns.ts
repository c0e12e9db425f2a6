// Network namespaces that a test makes for itself (as root), so that what its browsers do on a
// network stays between hosts of the test's own. Outside one, Chromium offers and checks the
// machine's own interface addresses on every WebRTC link, even when told to allow loopback;
// inside one it sees only the namespace's interfaces, and gathers no candidate at all unless the
// namespace has a default route, so each gets a veth address and a route through it.
import {
  execFile,
  execFileSync,
  spawn,
  type ChildProcess,
  type SpawnOptions,
} from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { Browser } from "playwright-core";
import { CHROMIUM, launchChromium, WAIT_MS } from "./harness";
import { serveLoopbackPorts } from "./loopbackBridge.mjs";

const run = promisify(execFile);
const IP =
  ["/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"].find((path) => existsSync(path)) ?? "ip";
// The creating process is named in the namespace's name, so that one left behind by a run that
// was killed is told from one in use by a test running beside this one.
const PREFIX = "quorbis-e2e-";
const OURS = new RegExp(`^(${PREFIX}(\\d+)-[0-9a-f]+)\\b`);
const BRIDGE = fileURLToPath(new URL("./loopbackBridge.mjs", import.meta.url));

// The test's own private addresses; every namespace is a network apart, so parallel tests
// can all use them.
const ISOLATED = { address: "10.213.0.2", gateway: "10.213.0.1" };
const LAN = ["10.213.1.1", "10.213.1.2"] as const;

/** The machine does not let this process make or enter network namespaces; the message says why. */
export class NamespacesRefused extends Error {}

// What `ip` says when it lacks the rights (not root, no CAP_NET_ADMIN or CAP_SYS_ADMIN).
const REFUSAL = /Operation not permitted|Permission denied/i;

// The first namespace made on a machine turns the namespaces' folder into a mount point; two made
// at once then may each mount one, and the later hides the earlier's namespace. The lock keeps
// the files of parallel tests (and other runs) from making theirs at the same moment.
const ADD_LOCK = join(tmpdir(), "quorbis-netns-add.lock");

async function ip(...args: string[]): Promise<string> {
  const [command, commandArgs] =
    args[0] === "netns" && args[1] === "add" ? ["flock", [ADD_LOCK, IP, ...args]] : [IP, args];
  try {
    return (await run(command, commandArgs)).stdout;
  } catch (error) {
    const { code, stderr } = error as { code?: unknown; stderr?: string };
    const reason = `${IP} ${args.join(" ")}: ${(stderr || String(error)).trim()}`;
    if (code === "ENOENT" || REFUSAL.test(stderr ?? "")) throw new NamespacesRefused(reason);
    throw new Error(reason);
  }
}

const live = new Set<string>();
// A worker that exits before its tests' clean-up (a crash, an interrupted run) still removes its
// namespaces; whatever kills it outright leaves them to the next start.
process.once("exit", () => {
  for (const name of live) {
    try {
      execFileSync(IP, ["netns", "del", name], { stdio: "ignore" });
    } catch {
      // gone already
    }
  }
});

/** Ends whatever still runs inside the namespace, then removes it. */
async function remove(name: string): Promise<void> {
  const pids = await ip("netns", "pids", name).catch(() => "");
  for (const pid of pids.split(/\s+/).filter(Boolean)) {
    try {
      process.kill(Number(pid), "SIGKILL");
    } catch {
      // ended on its own meanwhile
    }
  }
  await ip("netns", "del", name).catch(() => {});
  live.delete(name);
}

function running(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return (error as NodeJS.ErrnoException).code === "EPERM";
  }
}

async function removeLeftovers(): Promise<void> {
  const list = await ip("netns", "list").catch(() => "");
  for (const line of list.split("\n")) {
    const match = OURS.exec(line);
    if (match && !running(Number(match[2]))) await remove(match[1]!);
  }
}

export interface Namespace {
  readonly name: string;
  /** Starts `command` inside; the child's pid is the command's own, since `ip` execs it. */
  spawn(command: string, args: readonly string[], options?: SpawnOptions): ChildProcess;
  /** Debian's Chromium, headless, inside, with the switches every test browser takes. */
  launchChromium(extraArgs?: readonly string[]): Promise<Browser>;
}

interface Made {
  namespaces: Namespace[];
  /** A private folder that lives as long as the namespaces. */
  dir: string;
  dispose(): Promise<void>;
}

// Each with its loopback up; removed again when any step fails.
async function makeNamespaces(count: number, configure: (made: Made) => Promise<void>) {
  await removeLeftovers();
  const dir = await mkdtemp(join(tmpdir(), "quorbis-netns-"));
  const names: string[] = [];
  const dispose = async () => {
    for (const name of names) await remove(name);
    await rm(dir, { recursive: true, force: true });
  };
  const made: Made = { namespaces: [], dir, dispose };
  try {
    for (let i = 0; i < count; i++) {
      const name = `${PREFIX}${process.pid}-${randomBytes(4).toString("hex")}`;
      await ip("netns", "add", name);
      names.push(name);
      live.add(name);
      await ip("-n", name, "link", "set", "lo", "up");
      // A new link's IPv6 address is tentative for about a second; when it settles, Chromium
      // takes it for a change of network and fails the navigation under way
      // (ERR_NETWORK_CHANGED). Addresses made here are valid at once. (No IPv6: nothing to do.)
      await ip(
        "netns", "exec", name, "sh", "-c",
        "for f in all default; do echo 0 > /proc/sys/net/ipv6/conf/$f/accept_dad; done",
      ).catch(() => {});
      // Playwright takes one executable: this one enters the namespace first.
      const chromium = join(dir, `${name}-chromium`);
      await writeFile(chromium, `#!/bin/sh\nexec ${IP} netns exec ${name} ${CHROMIUM} "$@"\n`, {
        mode: 0o755,
      });
      made.namespaces.push({
        name,
        spawn: (command, args, options = {}) =>
          spawn(IP, ["netns", "exec", name, command, ...args], options),
        launchChromium: (extraArgs = []) => launchChromium(extraArgs, chromium),
      });
    }
    // Some sandboxes let a namespace be made but not entered.
    await ip("netns", "exec", names[0]!, "true");
    await configure(made);
  } catch (error) {
    await dispose();
    throw error;
  }
  return made;
}

export interface LanHost extends Namespace {
  readonly address: string;
}

export interface Lan {
  readonly hosts: readonly [LanHost, LanHost];
  dispose(): Promise<void>;
}

/**
 * Two hosts on a network of the test's own: namespaces joined by a veth pair, at 10.213.1.1 and
 * 10.213.1.2, each with its default route through the other. Throws NamespacesRefused where the
 * machine does not allow them.
 */
export async function makeLan(): Promise<Lan> {
  const made = await makeNamespaces(2, async ({ namespaces: [a, b] }) => {
    const [first, second] = [a!.name, b!.name];
    const pair = ["type", "veth", "peer", "name", "lan0", "netns", second];
    await ip("-n", first, "link", "add", "lan0", ...pair);
    for (const [host, address] of [[a!, LAN[0]], [b!, LAN[1]]] as const) {
      await ip("-n", host.name, "addr", "add", `${address}/24`, "dev", "lan0");
      await ip("-n", host.name, "link", "set", "lan0", "up");
    }
    await ip("-n", first, "route", "add", "default", "via", LAN[1]);
    await ip("-n", second, "route", "add", "default", "via", LAN[0]);
  });
  const [a, b] = made.namespaces;
  return {
    hosts: [
      { ...a!, address: LAN[0] },
      { ...b!, address: LAN[1] },
    ],
    dispose: made.dispose,
  };
}

/** A browser's own network: a namespace, or the machine's network where they are refused. */
export interface TestNetwork {
  /** The namespace's name; null when the browser shares the machine's network. */
  readonly namespace: string | null;
  launchChromium(extraArgs?: readonly string[]): Promise<Browser>;
  /**
   * Makes these ports of the machine's loopback (a core, a stand-in) answer at the same numbers
   * on the namespace's loopback, so addresses, Host and Origin stay what they are outside.
   */
  reach(...ports: number[]): Promise<void>;
  /** Ends the relays and whatever still runs inside, and removes the namespace. */
  dispose(): Promise<void>;
}

let refusalTold = false;

function machineNetwork(refusal: NamespacesRefused): TestNetwork {
  if (!refusalTold) {
    refusalTold = true;
    console.warn(
      `[e2e] no network namespaces here, browsers use the machine's network: ${refusal.message}`,
    );
  }
  return {
    namespace: null,
    launchChromium: (extraArgs) => launchChromium(extraArgs),
    reach: async () => {},
    dispose: async () => {},
  };
}

// Resolves once the bridge says it listens; rejects with what it said if it ends first.
function bridgeReady(bridge: ChildProcess): Promise<void> {
  const said: string[] = [];
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => fail("did not start"), WAIT_MS);
    const fail = (why: string) => {
      clearTimeout(timer);
      reject(new Error(`the loopback bridge ${why}: ${said.join("\n")}`));
    };
    bridge.once("error", (error) => fail(error.message));
    bridge.once("exit", (code) => fail(`exited with status ${code}`));
    bridge.stderr!.on("data", (chunk: Buffer) => said.push(chunk.toString()));
    createInterface({ input: bridge.stdout! }).on("line", (line) => {
      if (line !== "ready") return;
      clearTimeout(timer);
      resolve();
    });
  });
}

/**
 * A namespace for one test's browsers: loopback and one veth address with a default route, so
 * Chromium gathers that address and links its pages over it, and nothing leaves the namespace.
 * Where the machine refuses namespaces, says so once and returns the machine's network.
 */
export async function isolatedNetwork(): Promise<TestNetwork> {
  let made: Made;
  try {
    made = await makeNamespaces(1, async ({ namespaces: [host] }) => {
      // The pair's other end stays inside without an address: what is sent to the gateway ends
      // there.
      const name = host!.name;
      await ip("-n", name, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1");
      await ip("-n", name, "addr", "add", `${ISOLATED.address}/24`, "dev", "veth0");
      await ip("-n", name, "link", "set", "veth0", "up");
      await ip("-n", name, "link", "set", "veth1", "up");
      await ip("-n", name, "route", "add", "default", "via", ISOLATED.gateway);
    });
  } catch (error) {
    if (error instanceof NamespacesRefused) return machineNetwork(error);
    throw error;
  }
  const [host] = made.namespaces;
  const reached = new Set<number>();
  const bridges: ChildProcess[] = [];
  const closers: (() => Promise<unknown>)[] = [];
  return {
    namespace: host!.name,
    launchChromium: host!.launchChromium,
    async reach(...ports) {
      const wanted = [...new Set(ports)].filter((port) => !reached.has(port));
      if (wanted.length === 0) return;
      closers.push(await serveLoopbackPorts(made.dir, wanted));
      const bridge = host!.spawn(process.execPath, [BRIDGE, made.dir, ...wanted.map(String)], {
        stdio: ["pipe", "pipe", "pipe"],
      });
      bridges.push(bridge);
      await bridgeReady(bridge);
      for (const port of wanted) reached.add(port);
    },
    async dispose() {
      for (const bridge of bridges) bridge.stdin?.end();
      await Promise.all(closers.map((close) => close()));
      await made.dispose();
    },
  };
}
