// A WebSocket client for the tests, made with the `ws` package from npm (the
// repository's package-lock.json; scripts/setup.sh installs it): it connects to the
// URL given first, runs the steps given second (a JSON array) in order, and writes
// every event as one JSON line on standard output. It ends when the connection
// closes, or after the milliseconds given third (20000 when missing).
//
// Steps (each one object):
//   {"send": "text"}            a text message
//   {"hex": "c328"}             a message of these bytes
//   {"size": 100}               a message of this many "x"
//   ...with "fin": false        the first fragments of a message; the next send is
//                               its continuation
//   ...with "binary": true      a binary message instead of a text one
//   {"ping": "payload"}         a ping, sent at once (also between fragments)
//   {"wait": "message"}         waits for the next event of this name not yet waited for
//
// Events: {"event":"open"}, {"event":"message","data":"...","binary":false},
// {"event":"pong","data":"..."}, {"event":"close","code":1001,"reason":"..."},
// {"event":"error","message":"..."}, {"event":"timeout"}.
'use strict';

const WebSocket = require('ws');

const url = process.argv[2];
const steps = JSON.parse(process.argv[3] || '[]');
const lifetimeMs = Number(process.argv[4] || 20000);

function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
const seen = {};     // events so far, by name
const waited = {};   // of them already taken by a wait step
let wake = null;

function note(name) {
  seen[name] = (seen[name] || 0) + 1;
  if (wake) wake();
}

function waitFor(name) {
  return new Promise(resolve => {
    const check = () => {
      if ((seen[name] || 0) > (waited[name] || 0)) {
        waited[name] = (waited[name] || 0) + 1;
        wake = null;
        resolve();
      }
    };
    wake = check;
    check();
  });
}

function payloadOf(step) {
  if (step.hex !== undefined) return Buffer.from(step.hex, 'hex');
  if (step.size !== undefined) return Buffer.alloc(step.size, 'x');
  return step.send;
}

async function run() {
  for (const step of steps) {
    if (ws.readyState !== WebSocket.OPEN) return;
    if (step.wait !== undefined) {
      await waitFor(step.wait);
    } else if (step.ping !== undefined) {
      ws.ping(step.ping);
    } else {
      const data = payloadOf(step);
      ws.send(data, { binary: step.binary === true, fin: step.fin !== false });
    }
  }
}

const timer = setTimeout(() => {
  emit({ event: 'timeout' });
  process.exit(0);
}, lifetimeMs);

ws.on('open', () => {
  emit({ event: 'open' });
  note('open');
  run().catch(e => emit({ event: 'error', message: String(e) }));
});
ws.on('message', (data, isBinary) => {
  emit({ event: 'message', data: data.toString(), binary: isBinary });
  note('message');
});
ws.on('pong', data => {
  emit({ event: 'pong', data: data.toString() });
  note('pong');
});
ws.on('error', e => {
  emit({ event: 'error', message: String(e && e.message ? e.message : e) });
  note('error');
});
ws.on('close', (code, reason) => {
  emit({ event: 'close', code, reason: reason.toString() });
  clearTimeout(timer);
  process.exit(0);
});
