// Websocket checks against platform-webserver with the test app behind it.
//   node websocket_client.js ws://127.0.0.1:PORT/test/ws
// Prints one line per check and exits non-zero when any fails.
'use strict';
const net = require('net');
const crypto = require('crypto');
const WebSocket = require('ws');

const url = new URL(process.argv[2]);
const checks = [];
const check = (name, run) => checks.push({ name, run });

function open() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url.href, { perMessageDeflate: false });
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

function next(ws, event) {
  return new Promise((resolve) => ws.once(event, (...args) => resolve(args)));
}

async function echo(data, binary) {
  const ws = await open();
  const reply = next(ws, 'message');
  ws.send(data, { binary });
  const [message, isBinary] = await reply;
  ws.close();
  await next(ws, 'close');
  return { message, isBinary };
}

function assert(condition, text) {
  if (!condition) throw new Error(text);
}

check('text echo', async () => {
  const { message, isBinary } = await echo('hello', false);
  assert(!isBinary && message.toString() === 'hello', `got ${message}`);
});

check('binary echo', async () => {
  const data = crypto.randomBytes(1000);
  const { message, isBinary } = await echo(data, true);
  assert(isBinary && Buffer.compare(message, data) === 0, 'binary differs');
});

check('message of 65535 bytes', async () => {
  const data = 'x'.repeat(65535);
  const { message } = await echo(data, false);
  assert(message.toString() === data, `got ${message.length} bytes`);
});

check('message of 300000 bytes reaches the app in fragments', async () => {
  const { message } = await echo(crypto.randomBytes(300000), true);
  assert(message.toString() === 'received 300000', `got ${message}`);
});

check('fragmented message', async () => {
  const ws = await open();
  const reply = next(ws, 'message');
  ws.send('frag', { fin: false });
  ws.send('men', { fin: false });
  ws.send('t', { fin: true });
  const [message] = await reply;
  assert(message.toString() === 'fragment', `got ${message}`);
  ws.close();
  await next(ws, 'close');
});

check('ping answered with pong', async () => {
  const ws = await open();
  const pong = next(ws, 'pong');
  ws.ping('are you there');
  const [payload] = await pong;
  assert(payload.toString() === 'are you there', `pong ${payload}`);
  ws.close();
  await next(ws, 'close');
});

check('close from the client', async () => {
  const ws = await open();
  const closed = next(ws, 'close');
  ws.close(4001, 'bye');
  const [code] = await closed;
  assert(code === 4001, `close code ${code}`);
});

check('close from the app', async () => {
  const ws = await open();
  const closed = next(ws, 'close');
  ws.send('close');
  const [code] = await closed;
  assert(code === 1000, `close code ${code}`);
});

// Raw frames for what a well-behaved client never sends.
function rawSession(frames) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(url.port), url.hostname);
    const key = crypto.randomBytes(16).toString('base64');
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    socket.setTimeout(5000, () => reject(new Error('timeout')));
    socket.on('connect', () => {
      socket.write(`GET ${url.pathname} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\n` +
                   `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        assert(buffer.toString('latin1', 0, 12) === 'HTTP/1.1 101', buffer.toString('latin1', 0, end));
        buffer = buffer.subarray(end + 4);
        upgraded = true;
        socket.write(frames);
      }
    });
    socket.on('close', () => resolve(buffer));
    socket.on('error', reject);
  });
}

function frame(opcode, payload, { fin = true, masked = true, rsv = 0 } = {}) {
  const mask = crypto.randomBytes(4);
  const head = [(fin ? 0x80 : 0) | rsv | opcode];
  if (payload.length < 126) head.push((masked ? 0x80 : 0) | payload.length);
  else head.push((masked ? 0x80 : 0) | 126, payload.length >> 8, payload.length & 0xff);
  const body = Buffer.from(payload);
  if (masked) for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
  return Buffer.concat([Buffer.from(head), masked ? mask : Buffer.alloc(0), body]);
}

function closeCode(buffer) {
  // The last frame the server sent is its close: 0x88, length, code.
  const at = buffer.lastIndexOf(0x88);
  assert(at >= 0 && buffer.length >= at + 4, `no close frame in ${buffer.toString('hex')}`);
  return buffer.readUInt16BE(at + 2);
}

const violations = [
  ['invalid UTF-8 in a text frame', frame(1, Buffer.from([0x61, 0xff])), 1007],
  ['UTF-8 cut at the end of a message', Buffer.concat([frame(1, Buffer.from([0xe2]), { fin: false }), frame(0, Buffer.from([0x82]))]), 1007],
  ['reserved bit', frame(1, Buffer.from('a'), { rsv: 0x40 }), 1002],
  ['unmasked frame', frame(1, Buffer.from('a'), { masked: false }), 1002],
  ['control frame of 126 bytes', frame(9, Buffer.alloc(126)), 1002],
  ['fragmented ping', frame(9, Buffer.from('p'), { fin: false }), 1002],
  ['continuation without a message', frame(0, Buffer.from('a')), 1002],
];
for (const [name, bytes, code] of violations) {
  check(`${name} closes with ${code}`, async () => {
    const got = closeCode(await rawSession(bytes));
    assert(got === code, `close code ${got}`);
  });
}

(async () => {
  let failed = 0;
  for (const { name, run } of checks) {
    try {
      await run();
      console.log(`ok ${name}`);
    } catch (error) {
      failed++;
      console.log(`FAILED ${name}: ${error.message}`);
    }
  }
  console.log(`websocket: ${checks.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
