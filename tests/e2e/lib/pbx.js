// The stand-in PBX (platform-pbx of the stack's build) as a test peer: it
// logs in on the app's websocket as the PBX's app object, sets up the
// "PbxSignal" link and plays the script lines the test writes to it; every
// message the app sends comes back here, parsed. A lock helper holds a table
// of the stack's database from a connection of its own, so that a statement
// of the app that needs the table waits while the test acts.
//
//   const pbx = await Pbx.start();                 // logged in, "Register" answered
//   pbx.script('subscribe -1 alice alice');
//   const badge = await pbx.next(m => m.call === -1 && sigType(m) === 'facility');
//   await pbx.close();                             // fails when the program does not end cleanly

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { deadline, required, stack, unique } from './client.js';

const peers = new Set();

export function sigType(message) {
    return message.sig?.type;
}

// The element of a "facility" that carries `type` ("im_message", "presence_notify").
export function facility(message, type) {
    return (message.sig?.fty ?? []).find(e => e.type === type);
}

export class Pbx {
    // A running stand-in PBX whose link stands. `sip` is its SIP name and app object name.
    static async start({ sip = unique('pbx'), answer = 'none', args = [] } = {}) {
        const program = `${required('MESSAGES_E2E_BUILD')}/platform/pbx/platform-pbx`;
        const child = spawn(program, ['--url', stack.url, '--domain', stack.domain, '--sip', sip, '--answer', answer,
            ...args], { env: { ...process.env, PBX_APP_PASSWORD: stack.password }, stdio: ['pipe', 'pipe', 'pipe'] });
        const pbx = new Pbx(child, sip);
        await pbx.next(m => m.mt === 'Register' && m.api === 'PbxSignal' && m.flags === 'NO_MEDIA_CALL');
        await pbx.event(line => line === 'registered');
        return pbx;
    }

    constructor(child, sip) {
        this.child = child;
        this.sip = sip;
        this.queue = [];    // app messages not yet taken
        this.events = [];   // "= ..." and "! ..." lines
        this.waiters = [];  // { match, resolve, reject, timer, kind }
        this.output = [];   // everything, for failure messages
        this.exited = new Promise(resolve => child.once('exit', (code, signal) => {
            this.isExited = true;
            for (const w of this.waiters.splice(0)) {
                clearTimeout(w.timer);
                w.reject(new Error(`platform-pbx ended (${code ?? signal}) while waiting; output:\n${this.tail()}`));
            }
            resolve({ code, signal });
        }));
        this.isExited = false;
        createInterface({ input: child.stdout }).on('line', line => this.line(line));
        createInterface({ input: child.stderr }).on('line', line => this.output.push(`stderr: ${line}`));
        peers.add(this);
    }

    tail() {
        return this.output.slice(-40).join('\n');
    }

    line(line) {
        this.output.push(line);
        const kind = line.slice(0, 2);
        if (kind === '< ') this.deliver('message', JSON.parse(line.slice(2)));
        else if (kind === '= ' || kind === '! ') this.deliver('event', line.slice(2), kind === '! ');
    }

    deliver(kind, item, error = false) {
        const index = this.waiters.findIndex(w => w.kind === kind && w.match(item));
        if (index >= 0) {
            const [w] = this.waiters.splice(index, 1);
            clearTimeout(w.timer);
            w.resolve(item);
            return;
        }
        if (kind === 'message') this.queue.push(item);
        else this.events.push({ text: item, error });
    }

    wait(kind, list, match, ms) {
        const index = list.findIndex(x => match(kind === 'event' ? x.text : x));
        if (index >= 0) {
            const [found] = list.splice(index, 1);
            return Promise.resolve(kind === 'event' ? found.text : found);
        }
        if (this.isExited) return Promise.reject(new Error(`platform-pbx has ended; output:\n${this.tail()}`));
        return new Promise((resolve, reject) => {
            const w = { kind, match, resolve, reject };
            w.timer = setTimeout(() => {
                this.waiters.splice(this.waiters.indexOf(w), 1);
                reject(new Error(`platform-pbx: nothing matching within ${ms} ms; output:\n${this.tail()}`));
            }, ms);
            this.waiters.push(w);
        });
    }

    // The first message of the app, received or to come, for which match(message) holds.
    next(match = () => true, ms = deadline) {
        return this.wait('message', this.queue, match, ms);
    }

    // The first event line ("registered", "closed: ...").
    event(match, ms = deadline) {
        return this.wait('event', this.events, match, ms);
    }

    // Resolves when no app message matching `match` arrives within `ms`.
    async none(match = () => true, ms = 500) {
        let found;
        try {
            found = await this.next(match, ms);
        } catch (e) {
            if (/within/.test(e.message)) return;
            throw e;
        }
        throw new Error(`platform-pbx: unexpected message ${JSON.stringify(found)}`);
    }

    // Every app message matching `match` that arrives within `ms`.
    async collect(match, ms = 500) {
        const found = [];
        const end = Date.now() + ms;
        for (;;) {
            const left = end - Date.now();
            if (left <= 0) return found;
            try {
                found.push(await this.next(match, left));
            } catch (e) {
                if (/within/.test(e.message)) return found;
                throw e;
            }
        }
    }

    // Script lines (pbx_command.h): "subscribe CALL USER NAME", "chat CALL USER GROUP",
    // "say CALL TEXT", "alert CALL", "answer CALL", "rel CALL", "send JSON", "close".
    script(...lines) {
        this.child.stdin.write(lines.map(l => `${l}\n`).join(''));
    }

    // Closes the link and waits for the program to end; fails unless it ends with 0.
    async close() {
        if (!this.isExited) this.script('close');
        const timer = setTimeout(() => this.child.kill('SIGKILL'), deadline);
        const { code, signal } = await this.exited;
        clearTimeout(timer);
        peers.delete(this);
        if (code !== 0) throw new Error(`platform-pbx ended with ${code ?? signal}; output:\n${this.tail()}`);
    }
}

// Ends every stand-in PBX still running (an after() hook of each test file).
export async function closeAllPbx() {
    await Promise.all([...peers].map(p => p.close().catch(() => {})));
}
