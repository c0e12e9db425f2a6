// Carries TCP connections between a test's network namespace and the machine's loopback through
// Unix sockets, which both sides see since they share the file system. Inside the namespace
// (`ip netns exec NAME node loopbackBridge.mjs DIR PORT...`) each PORT on its loopback is relayed
// to DIR/PORT.sock; the test process serves those sockets with `serveLoopbackPorts`, relaying each
// to the same port on the machine's loopback. Run so, it prints "ready" once every port listens
// and ends when its standard input closes, so it never outlives the test that started it.
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export const socketPath = (dir, port) => join(dir, `${port}.sock`);

// Half-closed connections stay open, as TCP allows: each side's end is passed on, and only an
// error cuts both.
function relay(from, to) {
  from.once("error", () => to.destroy());
  to.once("error", () => from.destroy());
  from.pipe(to);
  to.pipe(from);
}

function listen(server, address) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(address, () => {
      server.off("error", reject);
      resolve(server);
    });
  });
}

/**
 * Serves DIR/PORT.sock for each port, relayed to 127.0.0.1:PORT; resolves with a function that
 * closes them and cuts the connections still open.
 */
export async function serveLoopbackPorts(dir, ports) {
  const open = new Set();
  const servers = await Promise.all(
    ports.map((port) =>
      listen(
        createServer({ allowHalfOpen: true }, (socket) => {
          const upstream = connect({ host: "127.0.0.1", port, allowHalfOpen: true });
          for (const end of [socket, upstream]) {
            open.add(end);
            end.once("close", () => open.delete(end));
          }
          relay(socket, upstream);
        }),
        socketPath(dir, port),
      ),
    ),
  );
  return async () => {
    const closed = servers.map((server) => new Promise((done) => server.close(done)));
    for (const end of open) end.destroy();
    await Promise.all(closed);
  };
}

async function main() {
  const [dir, ...ports] = process.argv.slice(2);
  await Promise.all(
    ports.map((port) =>
      listen(
        createServer({ allowHalfOpen: true }, (socket) =>
          relay(socket, connect({ path: socketPath(dir, port), allowHalfOpen: true })),
        ),
        { host: "127.0.0.1", port: Number(port) },
      ),
    ),
  );
  process.stdin.on("end", () => process.exit(0)).resume();
  console.log("ready");
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
