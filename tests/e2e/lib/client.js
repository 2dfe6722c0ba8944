// What every end-to-end test shares: the stack that scripts/test started (its
// address, domain and app password come from the environment), websocket
// clients that log in with a digest computed here, independently of the
// server, and waits that always have a deadline.
//
//   const alice = await connect('alice');          // opened and logged in
//   const { rows, result } = await alice.request({ mt: 'SetFilter', src: 'L', ... });
//   const add = await alice.next(m => m.mt === 'Add');
//   await alice.none(m => m.mt === 'Add', 500);    // nothing such comes meanwhile
//   await alice.close();
//   const bob = await reader('bob', 'alice');      // may read alice's topic too
//   const app = await appObject('service');        // acts for users
//
// Every client made here is closed by closeAll(), which each test file calls
// in its after() hook, so that no test leaves a connection behind.

import { createHash, randomBytes } from 'node:crypto';
import { execFile } from 'node:child_process';
import WebSocket from 'ws';

export function required(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the suite through scripts/test`);
    return value;
}

export const stack = {
    // ws://host:port/messages
    get url() { return required('MESSAGES_E2E_URL'); },
    get domain() { return required('MESSAGES_E2E_DOMAIN'); },
    get password() { return required('MESSAGES_E2E_PASSWORD'); },
    // The folder of the throwaway PostgreSQL cluster (scripts/lib/postgres).
    get pgDir() { return required('MESSAGES_E2E_PG_DIR'); },
    get checkout() { return required('MESSAGES_E2E_CHECKOUT'); },
};

// The longest any single wait takes before the test fails.
export const deadline = 10000;

// Names unique to one run of one test, so that tests do not see each other's
// users and messages in the one database of the stack.
const runId = randomBytes(3).toString('hex');
let counter = 0;
export function unique(name) {
    counter += 1;
    return `${name}-${runId}-${counter}`;
}

// The login digest: SHA-256 of app, domain, sip, guid, dn, the JSON text of
// "info" when given, the challenge and the password, joined by ":".
export function loginDigest({ app, domain, sip, guid, dn, info, challenge, password }) {
    const parts = [app, domain, sip, guid, dn];
    if (info !== undefined) parts.push(JSON.stringify(info));
    parts.push(challenge, password);
    return createHash('sha256').update(parts.join(':'), 'utf8').digest('hex');
}

const clients = new Set();

export class Client {
    constructor(socket, sip) {
        this.socket = socket;
        this.sip = sip;
        this.queue = [];    // messages received and not yet taken
        this.waiters = [];  // { match, resolve, reject, timer }
        this.closed = new Promise(resolve => socket.once('close', (code, reason) => {
            this.isClosed = true;
            for (const w of this.waiters.splice(0)) {
                clearTimeout(w.timer);
                w.reject(new Error(`${this.sip}: websocket closed (${code}) while waiting`));
            }
            resolve({ code, reason: reason.toString() });
        }));
        this.isClosed = false;
        this.srcCounter = 0;
        socket.on('message', (data, isBinary) => {
            if (isBinary) return;
            this.deliver(JSON.parse(data.toString('utf8')));
        });
        clients.add(this);
    }

    deliver(message) {
        const index = this.waiters.findIndex(w => w.match(message));
        if (index < 0) {
            this.queue.push(message);
            return;
        }
        const [w] = this.waiters.splice(index, 1);
        clearTimeout(w.timer);
        w.resolve(message);
    }

    // Sends a message object (or a raw text, for malformed input).
    send(message) {
        this.socket.send(typeof message === 'string' ? message : JSON.stringify(message));
    }

    // The first message, received or to come, for which match(message) holds.
    next(match = () => true, ms = deadline) {
        const index = this.queue.findIndex(match);
        if (index >= 0) return Promise.resolve(this.queue.splice(index, 1)[0]);
        if (this.isClosed) return Promise.reject(new Error(`${this.sip}: websocket is closed`));
        return new Promise((resolve, reject) => {
            const w = { match, resolve, reject };
            w.timer = setTimeout(() => {
                this.waiters.splice(this.waiters.indexOf(w), 1);
                reject(new Error(`${this.sip}: no matching message within ${ms} ms; unread: ${JSON.stringify(this.queue)}`));
            }, ms);
            this.waiters.push(w);
        });
    }

    // Resolves when no message matching `match` arrives within `ms`; rejects with the message otherwise.
    async none(match = () => true, ms = 500) {
        let found;
        try {
            found = await this.next(match, ms);
        } catch (e) {
            if (this.isClosed && !/within/.test(e.message)) throw e;
            return;
        }
        throw new Error(`${this.sip}: unexpected message ${JSON.stringify(found)}`);
    }

    // Sends `message` (given a "src" of its own when it has none) and collects
    // every message with that "src" up to its final reply (mt + "Result").
    async request(message, ms = deadline) {
        const src = message.src ?? `r${++this.srcCounter}`;
        const sent = { ...message, src };
        const resultMt = `${message.mt}Result`;
        const rows = [];
        this.send(sent);
        for (;;) {
            const m = await this.next(x => x.src === src && !x.update, ms);
            if (m.mt === resultMt) return { rows, result: m };
            rows.push(m);
        }
    }

    close() {
        if (!this.isClosed) this.socket.close();
        return this.closed;
    }
}

// An open websocket to the app, not logged in.
export function open(sip = 'anonymous', url = stack.url) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket(url);
        const timer = setTimeout(() => {
            socket.terminate();
            reject(new Error(`websocket to ${url} not open within ${deadline} ms`));
        }, deadline);
        socket.once('open', () => {
            clearTimeout(timer);
            resolve(new Client(socket, sip));
        });
        socket.once('error', e => {
            clearTimeout(timer);
            reject(e);
        });
    });
}

// Logs `client` in as `sip`; resolves with the "AppLoginResult".
export async function login(client, sip, { app = 'messages', dn = sip, info, password = stack.password, domain = stack.domain } = {}) {
    client.send({ mt: 'AppChallenge' });
    const { challenge } = await client.next(m => m.mt === 'AppChallengeResult');
    const guid = randomBytes(16).toString('hex');
    const digest = loginDigest({ app, domain, sip, guid, dn, info, challenge, password });
    const request = { mt: 'AppLogin', app, domain, sip, guid, dn, digest };
    if (info !== undefined) request.info = info;
    client.send(request);
    return client.next(m => m.mt === 'AppLoginResult');
}

// A client logged in as `sip` (fails when the login fails).
export async function connect(sip, options = {}) {
    const client = await open(sip);
    const result = await login(client, sip, options);
    if (!result.ok) throw new Error(`login of ${sip} failed: ${JSON.stringify(result)}`);
    return client;
}

// A client logged in as `sip` who may read the topics of `topics` besides
// his own (the apps his login names).
export function reader(sip, ...topics) {
    return connect(sip, { info: { apps: topics.map(name => ({ name })) } });
}

// A client logged in as the app object `sip`: a service acting for users.
export function appObject(sip) {
    return connect(sip, { info: { appobj: sip } });
}

// Keeps trying to connect and log in until it works or `ms` pass: for a
// stack that is coming back.
export async function connectWhenUp(sip, ms = 60000, options = {}) {
    const end = Date.now() + ms;
    for (;;) {
        try {
            return await connect(sip, options);
        } catch (e) {
            if (Date.now() > end) throw e;
            await sleep(200);
        }
    }
}

export function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

// Polls `check` until it gives something other than undefined, and returns that.
export async function until(what, check, ms = 3 * deadline) {
    const end = Date.now() + ms;
    for (;;) {
        const value = await check();
        if (value !== undefined) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(100);
    }
}

// The files "Attachments" lists for a message.
export async function attachments(client, message) {
    const { result } = await client.request({ mt: 'Attachments', id: message });
    return result.files;
}

// Runs a program to its end and resolves with its standard output (a
// Buffer); a failure carries the program's exit code as `code`.
export function run(program, args, options = {}) {
    return new Promise((resolve, reject) => {
        execFile(program, args, { encoding: 'buffer', maxBuffer: 256 << 20, timeout: 60000, ...options },
            (error, stdout, stderr) => {
                if (!error) resolve(stdout);
                else reject(Object.assign(new Error(`${program} ${args.join(' ')}: ${error.message}\n${stderr}`), { code: error.code }));
            });
    });
}

export async function closeAll() {
    await Promise.all([...clients].map(c => c.close()));
    clients.clear();
}

// Restarts the stack's PostgreSQL server (fast shutdown, start), as an
// operator would: every connection to it is lost.
export function restartDatabase() {
    return new Promise((resolve, reject) => {
        execFile(`${stack.checkout}/scripts/lib/postgres`, ['restart', stack.pgDir], { timeout: 120000 },
            (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve()));
    });
}
