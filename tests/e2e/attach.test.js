// Attachments named by URL in a "Post": the app fetches them from HTTP
// servers of the test's own on loopback (which the stack's attach-allow
// setting lets it reach), stores them in the folder of the message, lists
// them under "Attachments", serves them for download and writes "attached";
// a URL that fails leaves "attached" unset and nothing stored.

import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { attachments, closeAll, connect, sleep, stack, unique, until } from './lib/client.js';
import { attached } from './lib/database.js';

const base = stack.url.replace(/^ws/, 'http');

// A server that answers every path of `files` with its content (chunked when
// asked), anything else with 404, and counts its connections and requests.
function fileServer(files) {
    const server = createServer((request, response) => {
        server.requests.push(request.url);
        const file = files[request.url];
        if (!file) {
            response.writeHead(404).end('missing');
            return;
        }
        if (file.chunked) {
            response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
            for (let at = 0; at < file.body.length; at += 1000) response.write(file.body.subarray(at, at + 1000));
            response.end();
        } else {
            response.writeHead(200, { 'Content-Length': file.body.length }).end(file.body);
        }
    });
    server.requests = [];
    server.connections = 0;
    server.on('connection', () => { server.connections += 1; });
    return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function url(server, path) {
    return `http://127.0.0.1:${server.address().port}${path}`;
}

const first = randomBytes(100000);
const second = Buffer.from('second file, plain text\n');
const third = randomBytes(23456);
let one;
let two;

before(async () => {
    one = await fileServer({ '/a/first.bin': { body: first }, '/a/second.txt': { body: second } });
    two = await fileServer({ '/b/third.png': { body: third, chunked: true } });
});

after(async () => {
    await closeAll();
    for (const server of [one, two]) {
        server.closeAllConnections();
        await new Promise(resolve => server.close(resolve));
    }
});

async function post(client, attach) {
    const { result } = await client.request({ mt: 'Post', topic: client.sip, text: 'with files', attach });
    assert.equal(result.error, undefined, JSON.stringify(result));
    assert.ok(result.id > 0);
    return result.id;
}

test('attach: files on two servers are fetched, stored, listed, downloadable and recorded', async () => {
    const alice = await connect(unique('attach'));
    const message = await post(alice, [
        url(one, '/a/first.bin'), url(one, '/a/second.txt'), url(two, '/b/third.png'),
    ].join(' '));
    const column = await until('"attached"', async () => (await attached(message)) || undefined);
    const entries = column.split(' ');
    assert.equal(entries.length, 3, column);
    assert.deepEqual(entries.map(e => e.replace(/^\d+\//, '')), ['first.bin', 'second.txt', 'third.png']);

    const files = await attachments(alice, message);
    assert.deepEqual(files.map(f => f.name).sort(), ['first.bin', 'second.txt', 'third.png']);
    const contents = { 'first.bin': first, 'second.txt': second, 'third.png': third };
    for (const file of files) {
        assert.ok(entries.includes(`${file.id}/${file.name}`), `${file.id}/${file.name} in ${column}`);
        const download = await fetch(`${base}/${file.url}`);
        assert.equal(download.status, 200, file.url);
        assert.deepEqual(Buffer.from(await download.arrayBuffer()), contents[file.name], file.name);
    }
    // The URLs of one server went over one connection.
    assert.deepEqual(one.requests.slice(-2), ['/a/first.bin', '/a/second.txt']);
    assert.equal(one.connections, 1);
    assert.equal(two.connections, 1);
});

test('attach: a failing URL leaves "attached" unset and nothing stored', async () => {
    const alice = await connect(unique('attach-fails'));
    const message = await post(alice, `${url(one, '/a/first.bin')} ${url(one, '/a/missing.bin')}`);
    await until('the failing request', () => (one.requests.includes('/a/missing.bin') ? true : undefined));
    // The file stored before the failure goes again.
    await until('the clean-up', async () => ((await attachments(alice, message)).length === 0 ? true : undefined));
    await sleep(300);
    assert.equal(await attached(message), '');
    assert.deepEqual(await attachments(alice, message), []);
});

test('attach: URLs that are not fetched', async () => {
    const alice = await connect(unique('attach-refused'));
    const before = one.requests.length;
    for (const attach of [url(one, '/'), url(one, '/a/'), 'ftp://127.0.0.1/a/first.bin', 'file:///etc/passwd']) {
        const message = await post(alice, attach);
        await sleep(500);
        assert.equal(await attached(message), '', attach);
        assert.deepEqual(await attachments(alice, message), [], attach);
    }
    assert.equal(one.requests.length, before);
});

test('attach: the download goes on when the poster leaves before the reply', async () => {
    const alice = await connect(unique('attach-leaves'));
    const text = unique('gone');
    alice.send({ mt: 'Post', topic: alice.sip, text, attach: url(one, '/a/second.txt') });
    await alice.close();
    const column = await until('"attached"', async () => (await attached(text)) || undefined);
    assert.match(column, /^\d+\/second\.txt$/);
});
