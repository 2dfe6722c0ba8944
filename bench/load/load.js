// Load client of the app, run by bench/load/run against the real stack.
//
//   node load.js posts  CLIENTS SECONDS   posts per second of CLIENTS clients,
//                                         each posting its next message when
//                                         the previous one was answered
//   node load.js fanout SESSIONS POSTS    SESSIONS idle sessions of one user,
//                                         each with a "SetFilter" that the
//                                         posts match; per post the delay from
//                                         sending it to the last session's
//                                         "Add"; with MESSAGES_LOAD_PIDS
//                                         ("messages=PID webserver=PID") also
//                                         the resident memory per session
//
// Prints one line per figure as "name: value". Every wait is bounded; the
// run stops by itself.

import { connect, closeAll, unique } from '../../tests/e2e/lib/client.js';
import { readFileSync } from 'node:fs';

const [mode, first, second] = process.argv.slice(2);

function residentKiB(pid) {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

// User and system CPU time of a process so far, in milliseconds.
function cpuMs(pid) {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

function pids() {
    const found = {};
    for (const part of (process.env.MESSAGES_LOAD_PIDS ?? '').split(/\s+/).filter(Boolean)) {
        const [name, pid] = part.split('=');
        found[name] = pid;
    }
    return found;
}

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function posts(clients, seconds) {
    const posters = [];
    for (let i = 0; i < clients; i++) posters.push(await connect(unique('poster')));
    const warmup = 2000;
    const start = Date.now();
    const end = start + warmup + seconds * 1000;
    let counted = 0;
    let failed = 0;
    await Promise.all(posters.map(async (client, i) => {
        for (let n = 0; Date.now() < end; n++) {
            const { result } = await client.request({ mt: 'Post', topic: client.sip, text: `load ${i} ${n}` });
            if (result.error || !result.id) failed++;
            else if (Date.now() >= start + warmup) counted++;
        }
    }));
    console.log(`posts_per_s: ${(counted / seconds).toFixed(0)}`);
    console.log(`posts_failed: ${failed}`);
}

async function fanout(sessions, count) {
    const known = pids();
    const reader = unique('reader');
    const before = {};
    for (const [name, pid] of Object.entries(known)) before[name] = residentKiB(pid);

    const readers = [];
    for (let i = 0; i < sessions; i++) readers.push(await connect(reader));
    await sleepMs(1000);
    const loggedIn = {};
    for (const [name, pid] of Object.entries(known)) loggedIn[name] = residentKiB(pid);
    for (const r of readers) await r.request({ mt: 'SetFilter', src: 'L', count: 1, filter: { topics: [reader] } });
    await sleepMs(1000);
    const filtered = {};
    for (const [name, pid] of Object.entries(known)) filtered[name] = residentKiB(pid);

    const poster = await connect(unique('poster'));
    const cpuBefore = {};
    for (const [name, pid] of Object.entries(known)) cpuBefore[name] = cpuMs(pid);
    const clientBefore = process.cpuUsage();
    const delays = [];
    const firsts = [];
    const replies = [];
    for (let n = 0; n < count; n++) {
        const text = `fanout ${n}`;
        const arrivals = readers.map(r => r.next(m => m.mt === 'Add' && m.update && m.msg.text === text, 30000));
        const sent = process.hrtime.bigint();
        poster.send({ mt: 'Post', topic: reader, text });
        let first = 0n;
        let last = sent;
        const reply = poster.next(m => m.mt === 'PostResult', 30000).then(() => process.hrtime.bigint());
        await Promise.all(arrivals.map(p => p.then(() => {
            const now = process.hrtime.bigint();
            if (!first) first = now;
            if (now > last) last = now;
        })));
        delays.push(Number(last - sent) / 1e6);
        firsts.push(Number(first - sent) / 1e6);
        replies.push(Number((await reply) - sent) / 1e6);
    }
    const cpuPerPost = {};
    for (const [name, pid] of Object.entries(known)) cpuPerPost[name] = (cpuMs(pid) - cpuBefore[name]) / count;
    const client = process.cpuUsage(clientBefore);
    cpuPerPost.client = (client.user + client.system) / 1000 / count;
    delays.sort((a, b) => a - b);
    firsts.sort((a, b) => a - b);
    replies.sort((a, b) => a - b);
    console.log(`fanout_sessions: ${sessions}`);
    console.log(`fanout_p50_ms: ${percentile(delays, 50).toFixed(1)}`);
    console.log(`fanout_p99_ms: ${percentile(delays, 99).toFixed(1)}`);
    console.log(`fanout_max_ms: ${delays[delays.length - 1].toFixed(1)}`);
    // Where the time goes: the stored post's reply, and the first session's "Add".
    console.log(`post_reply_p50_ms: ${percentile(replies, 50).toFixed(1)}`);
    console.log(`fanout_first_add_p50_ms: ${percentile(firsts, 50).toFixed(1)}`);
    for (const name of Object.keys(cpuPerPost)) console.log(`${name}_cpu_ms_per_fanned_out_post: ${cpuPerPost[name].toFixed(1)}`);
    for (const name of Object.keys(known)) {
        console.log(`${name}_kib_per_logged_in_session: ${((loggedIn[name] - before[name]) / sessions).toFixed(1)}`);
        console.log(`${name}_kib_per_session_with_filter: ${((filtered[name] - before[name]) / sessions).toFixed(1)}`);
    }
}

function sleepMs(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

const timer = setTimeout(() => {
    console.error('load.js: out of time');
    process.exit(1);
}, 600000);
try {
    if (mode === 'posts') await posts(Number(first ?? 20), Number(second ?? 10));
    else if (mode === 'fanout') await fanout(Number(first ?? 1000), Number(second ?? 100));
    else throw new Error(`unknown mode ${mode}`);
} finally {
    await closeAll();
    clearTimeout(timer);
}
