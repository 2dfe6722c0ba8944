// Asks the test app behind platform-webserver whether a websocket came over TLS.
//   node websocket_tls_flag.js wss://localhost:PORT/test/ws [CA-FILE]
// Prints the app's answer ("tls:yes sysclient:no" and the like), or "error: ..." and exits non-zero.
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const options = { perMessageDeflate: false };
if (process.argv[3]) options.ca = fs.readFileSync(process.argv[3]);
const ws = new WebSocket(process.argv[2], options);
ws.once('open', () => ws.send('tls?'));
ws.once('message', (data) => {
  console.log(data.toString());
  ws.close();
});
ws.once('error', (error) => {
  console.log('error: ' + error.message);
  process.exitCode = 1;
});
