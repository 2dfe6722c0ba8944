// Websocket echo round trips through platform-webserver and the test app:
// `clients` connections each send a message, wait for its echo, and repeat,
// for `seconds`. Prints round trips per second and the latency percentiles.
//   node webserver_websocket_echo.js ws://127.0.0.1:PORT/test/ws [clients] [seconds]
'use strict';
const path = require('path');
const WebSocket = require(path.join(__dirname, '../tests/platform/webserver/node/node_modules/ws'));

const url = process.argv[2];
const clients = Number(process.argv[3] || 50);
const seconds = Number(process.argv[4] || 10);
const message = 'x'.repeat(64);
const latencies = [];
let roundTrips = 0;
let stopAt = 0;

function client() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    let sentAt = 0;
    const send = () => {
      if (Date.now() >= stopAt) {
        ws.close();
        return;
      }
      sentAt = process.hrtime.bigint();
      ws.send(message);
    };
    ws.on('open', () => resolve({ ws, start: send }));
    ws.on('message', () => {
      latencies.push(Number(process.hrtime.bigint() - sentAt) / 1e6);
      roundTrips++;
      send();
    });
    ws.on('error', reject);
  });
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

(async () => {
  const all = await Promise.all(Array.from({ length: clients }, client));
  const started = Date.now();
  stopAt = started + seconds * 1000;
  await Promise.all(all.map(({ ws, start }) => new Promise((resolve) => {
    ws.on('close', resolve);
    start();
  })));
  const elapsed = (Date.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  console.log(`websocket echo: ${clients} clients, ${roundTrips} round trips in ${elapsed.toFixed(1)} s: ` +
              `${(roundTrips / elapsed).toFixed(0)} round trips/s, ` +
              `p50 ${percentile(latencies, 50).toFixed(2)} ms, p99 ${percentile(latencies, 99).toFixed(2)} ms`);
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
