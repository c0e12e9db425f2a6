#!/usr/bin/env node
// Plays the browser's side of the DevTools pipe (commands on fd 3, answers on fd 4, each message
// ending in NUL) and writes every command it gets to the file named by --fake-log=, one JSON
// object per line, after a first line with its pid and arguments. Each command's record also
// says whether the secret cookie had been confirmed when it arrived (cookiesSet).
//   --fake-mode=normal        answers everything; Browser.close ends it
//   --fake-mode=linger        ignores Browser.close (must be killed)
//   --fake-mode=user-closes   after the navigation, reports the page gone, then exits
//   --fake-mode=crash         after the navigation, exits without a word
import fs from 'node:fs';
import net from 'node:net';

const option = (name, fallback) => {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
};
const logPath = option('fake-log', '/dev/null');
const mode = option('fake-mode', 'normal');
const log = (record) => fs.appendFileSync(logPath, JSON.stringify(record) + '\n');
log({ pid: process.pid, argv: process.argv.slice(2) });

// Every message goes out in two pieces, so that the reader sees messages arrive split. The pieces
// are queued in order, so a second message never overtakes the first one's tail.
let queue = Promise.resolve();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const send = (message) => {
  const bytes = Buffer.from(JSON.stringify(message) + '\0');
  const half = Math.max(1, bytes.length >> 1);
  queue = queue.then(async () => {
    fs.writeSync(4, bytes.subarray(0, half));
    await pause(2);
    fs.writeSync(4, bytes.subarray(half));
  });
};
const page = { targetId: 'PAGE1', type: 'page', url: 'about:blank', attached: false };

let cookiesSet = false;
const finish = (code) => { queue = queue.then(() => process.exit(code)); };

const answer = (command) => {
  const session = command.sessionId ? { sessionId: command.sessionId } : {};
  const reply = (result) => send({ id: command.id, result, ...session });
  switch (command.method) {
    case 'Target.setDiscoverTargets': {
      const worker = { targetId: 'SW1', type: 'service_worker' };
      send({ method: 'Target.targetCreated', params: { targetInfo: worker } });
      send({ method: 'Target.targetCreated', params: { targetInfo: page } });
      return reply({});
    }
    case 'Target.attachToTarget':
      return reply({ sessionId: 'SESSION1' });
    case 'Browser.getWindowForTarget':
      // Not where it was asked to go, as when the profile remembers an older placement.
      return reply({ windowId: 7, bounds: { left: 0, top: 0, width: 800, height: 600 } });
    case 'Page.navigate':
      return reply({ frameId: 'F1', loaderId: 'L1' });
    case 'Page.resetNavigationHistory':
      reply({});
      if (mode === 'user-closes') {
        setTimeout(() => {
          send({ method: 'Target.targetDestroyed', params: { targetId: 'PAGE1' } });
          setTimeout(() => finish(0), 50);
        }, 20);
      } else if (mode === 'crash') {
        setTimeout(() => process.exit(3), 20);
      }
      return;
    case 'Browser.close':
      if (mode === 'linger') return;
      reply({});
      return finish(0);
    case 'Storage.setCookies':
      // Slow on purpose: the real browser confirms only once the cookie store has it.
      setTimeout(() => {
        cookiesSet = true;
        reply({});
      }, 100);
      return;
    case 'Browser.setWindowBounds':
    case 'Page.bringToFront':
      return reply({});
    default: {
      const error = { code: -32601, message: `'${command.method}' wasn't found` };
      return send({ id: command.id, error });
    }
  }
};

let pending = Buffer.alloc(0);
// A socket, not a file stream: a file read blocks a worker thread, which would hold up exiting.
const input = new net.Socket({ fd: 3, readable: true, writable: false });
input.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  for (let end = pending.indexOf(0); end >= 0; end = pending.indexOf(0)) {
    const command = JSON.parse(pending.subarray(0, end).toString());
    pending = pending.subarray(end + 1);
    log({ ...command, cookiesSet });
    answer(command);
  }
});
// Like the real browser: our pipe closing means our owner is gone.
input.on('end', () => process.exit(0));
