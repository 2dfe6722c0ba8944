// Times a file of SIZE bytes through the whole stack with curl: uploaded as an
// attachment of a message and downloaded again, RUNS times each, against a
// plain `cp` of the same bytes on the same machine. Logs in with the client
// module of the end-to-end suite (the stack comes from its MESSAGES_E2E_*
// variables); the session stays open while curl runs, since the URLs carry
// its key. Prints one "name: value" line per figure, medians in MiB/s.
//
//   node bench/files/files.js SIZE RUNS WORKDIR

import { execFileSync } from 'node:child_process';
import { randomBytes, createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeAll, connect, stack } from '../../tests/e2e/lib/client.js';

const [size, runs] = process.argv.slice(2, 4).map(Number);
const work = process.argv[4];
const mib = size / (1 << 20);
const base = stack.url.replace(/^ws/, 'http');

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

// Seconds of one curl transfer, as curl measured it.
function curl(args) {
    const out = execFileSync('curl', ['-s', '-S', '-f', '-w', '%{time_total}', ...args], { encoding: 'utf8' });
    return Number(out.trim());
}

function seconds(work) {
    const start = process.hrtime.bigint();
    work();
    return Number(process.hrtime.bigint() - start) / 1e9;
}

const source = join(work, 'source.bin');
const bytes = randomBytes(size);
writeFileSync(source, bytes);
const digest = createHash('sha256').update(bytes).digest('hex');

const copies = [];
for (let i = 0; i < runs; i++) copies.push(seconds(() => execFileSync('cp', [source, join(work, `copy-${i}.bin`)])));

const client = await connect(`bench-${process.pid}`);
const { result } = await client.request({ mt: 'Post', topic: client.sip, text: 'benchmark file' });
const uploads = [];
for (let i = 0; i < runs; i++) {
    const url = `${base}/?msg-id=${result.id}&file-name=bench-${i}.bin&session=${result.session}&key=${result.key}`;
    uploads.push(curl(['-o', '/dev/null', '--data-binary', `@${source}`, '-H', 'Content-Type: application/octet-stream', url]));
}
const { result: listed } = await client.request({ mt: 'Attachments', id: result.id });
if (listed.files.length !== runs) throw new Error(`${listed.files.length} files stored, ${runs} uploaded`);
const downloads = [];
const target = join(work, 'download.bin');
for (let i = 0; i < runs; i++) downloads.push(curl(['-o', target, `${base}/${listed.files[i].url}`]));
const back = createHash('sha256').update(readFileSync(target)).digest('hex');
if (back !== digest) throw new Error('the download differs from the upload');
await closeAll();

console.log(`size_mib: ${mib}`);
console.log(`cp_mib_per_s: ${(mib / median(copies)).toFixed(1)}`);
console.log(`upload_mib_per_s: ${(mib / median(uploads)).toFixed(1)}`);
console.log(`download_mib_per_s: ${(mib / median(downloads)).toFixed(1)}`);
