// The client's own helpers where their edge cases live: the #tags, @mentions
// and links found in a message text, times for people, the web path of a
// page, file sizes and the largest upload, and the SHA-256 and HMAC of the
// pages against Node's.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createHash, createHmac } from 'node:crypto';
import vm from 'node:vm';

// Values made in the scripts' realm, as plain values of this one.
const plain = value => JSON.parse(JSON.stringify(value));

// The scripts as a page loads them, in a window of their own.
function load(...files) {
    const window = {};
    const context = vm.createContext({
        window,
        document: { addEventListener() {} },
        location: { pathname: '/messages/131930/quenlix-topic.htm' },
        setInterval() {},
        Intl,
        TextEncoder,
        URLSearchParams,
    });
    for (const file of files) {
        vm.runInContext(readFileSync(new URL(`../../src/web/${file}`, import.meta.url), 'utf8'), context, { filename: file });
    }
    return window.quenlix;
}

const { corelib } = load('web/corelib/quenlix.corelib.js');

test('tags, mentions and links are found where people write them, and only there', () => {
    const cases = [
        ['Hi @bob, see #plan.', [['text', 'Hi '], ['mention', '@bob'], ['text', ', see '], ['tag', '#plan'], ['text', '.']]],
        ['mail a@b.org or x#y', [['text', 'mail a@b.org or x#y']]],
        ['(#a) #b-c #Überblick', [['text', '('], ['tag', '#a'], ['text', ') '], ['tag', '#b-c'], ['text', ' '],
            ['tag', '#Überblick']]],
        ['see https://example.org/a?b=1. ok', [['text', 'see '], ['link', 'https://example.org/a?b=1'], ['text', '. ok']]],
        ['javascript:alert(1) ftp://x', [['text', 'javascript:alert(1) ftp://x']]],
        ['# @ #', [['text', '# @ #']]],
        ['@anna.maria_x1', [['mention', '@anna.maria_x1']]],
    ];
    for (const [text, expected] of cases) {
        assert.deepEqual(plain(corelib.tokens(text).map(t => [t.type, t.text])), expected, text);
    }
    assert.deepEqual(plain(corelib.references('@bob #a @bob #b #a @Carol')), { tags: ['a', 'b'], mentions: ['bob', 'Carol'] });
});

test('times are told relative to now, in the words people use', () => {
    const now = Date.UTC(2026, 5, 15, 12, 0, 0);
    const cases = [
        [now - 10 * 1000, 'just now'],
        [now + 5000, 'just now'],
        [now - 5 * 60 * 1000, '5 min ago'],
        [now - 59 * 60 * 1000, '59 min ago'],
        [now - 3 * 3600 * 1000, '3 h ago'],
        [now - 30 * 3600 * 1000, 'yesterday'],
    ];
    for (const [ms, text] of cases) assert.equal(corelib.relativeTime(ms, now), text, `${(now - ms) / 1000} s`);
    assert.match(corelib.relativeTime(now - 10 * 86400 * 1000, now), /Jun 5/);
    assert.match(corelib.relativeTime(Date.UTC(2024, 0, 2), now), /2024/);
});

test('the web path of a page leaves out the build and the file', () => {
    assert.equal(corelib.webPath(), '/messages');
    assert.equal(corelib.webPath('/a/b/quenlix-topic.htm'), '/a/b');
    assert.equal(corelib.webPath('/a/7/x.htm'), '/a');
});

test('file sizes are told as people read them', () => {
    const cases = [
        [0, '0 bytes'], [1, '1 byte'], [1023, '1023 bytes'], [1024, '1 KB'], [1536, '1.5 KB'], [10188, '9.9 KB'],
        [10200, '10 KB'], [40960, '40 KB'], [1048064, '1 MB'], [3.4 * 1048576, '3.4 MB'], [256 * 1048576, '256 MB'],
        [5 * 1073741824, '5 GB'],
    ];
    for (const [bytes, text] of cases) assert.equal(corelib.formatSize(bytes), text, `${bytes} bytes`);
});

test('a file larger than the server takes is refused before it is sent, with both sizes', () => {
    const { messages } = load('web/corelib/quenlix.corelib.js', 'web/widgets.base/quenlix.widgets.base.js',
        'web/widgets.file/quenlix.widgets.file.js', 'quenlix.messages.list.js');
    const page = { connection: { webPath: '/messages', on() {} }, on() {} };
    const { check } = messages.attachments(page);
    assert.equal(check({ name: 'a.bin', size: 256 * 1048576 }), null);
    assert.match(check({ name: 'a.bin', size: 256 * 1048576 + 1 }), /too large/);
    assert.equal(check({ name: 'b.iso', size: 700 * 1048576 }),
        '\u201cb.iso\u201d (700 MB) is too large to send: a file may have at most 256 MB.');
});

test('SHA-256 and HMAC-SHA256 of the pages agree with Node\'s at every padding length', () => {
    const { crypto } = load('web/corelib/quenlix.corelib.js', 'web/shared/quenlix.shared.crypto.js').shared;
    for (let n = 0; n <= 130; n++) {
        const text = 'ä'.repeat(n % 3) + 'x'.repeat(n);
        assert.equal(crypto.sha256Hex(text), createHash('sha256').update(text).digest('hex'), `length ${n}`);
    }
    for (const key of ['', 'key', 'k'.repeat(64), 'k'.repeat(65)]) {
        assert.equal(crypto.hmacSha256Hex(key, 'message'), createHmac('sha256', key).update('message').digest('hex'));
    }
});
