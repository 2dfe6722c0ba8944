// The stack's database, from connections of the test's own (psql as the
// stack's database role): queries, a table held locked, and waits for a
// statement that waits on such a lock.

import { spawn } from 'node:child_process';
import { deadline, required } from './client.js';

function psqlEnvironment() {
    return {
        ...process.env,
        PGHOST: required('MESSAGES_TEST_DB_HOST'),
        PGDATABASE: required('MESSAGES_TEST_DB_NAME'),
        PGUSER: required('MESSAGES_TEST_DB_USER'),
        PGPASSWORD: required('MESSAGES_TEST_DB_PASSWORD'),
    };
}

// Runs `sql` with psql and resolves with its output (unaligned, tuples only).
export function sql(text) {
    return new Promise((resolve, reject) => {
        const child = spawn('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-c', text],
            { env: psqlEnvironment(), stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '';
        let err = '';
        child.stdout.on('data', d => { out += d; });
        child.stderr.on('data', d => { err += d; });
        child.once('exit', code => (code === 0 ? resolve(out.trim()) : reject(new Error(`psql: ${err}`))));
    });
}

// Holds an exclusive lock on `table` in an open transaction until release():
// the app's statements that touch the table wait meanwhile.
export async function lockTable(table) {
    const child = spawn('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1'],
        { env: psqlEnvironment(), stdio: ['pipe', 'pipe', 'pipe'] });
    const ended = new Promise(resolve => child.once('exit', resolve));
    let out = '';
    await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no lock on ${table} within ${deadline} ms`)), deadline);
        child.stdout.on('data', d => {
            out += d;
            if (out.includes('locked')) {
                clearTimeout(timer);
                resolve();
            }
        });
        child.once('exit', code => reject(new Error(`psql ended (${code}) before the lock on ${table}`)));
        child.stdin.write(`BEGIN; LOCK TABLE ${table} IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n`);
    });
    return {
        async release() {
            child.stdin.end('COMMIT;\n');
            const code = await ended;
            if (code !== 0) throw new Error(`psql ended with ${code} at the release of ${table}`);
        },
    };
}

// Waits until some statement waits for a lock (the app's, behind lockTable).
export async function someoneWaits() {
    const end = Date.now() + deadline;
    for (;;) {
        if (Number(await sql('SELECT COUNT(*) FROM pg_locks WHERE NOT granted')) > 0) return;
        if (Date.now() > end) throw new Error(`no statement waits for a lock within ${deadline} ms`);
        await new Promise(resolve => setTimeout(resolve, 50));
    }
}

// The "attached" column ("" for NULL) of a message, by id or by its text.
export function attached(message) {
    const where = typeof message === 'string' ? `text='${message.replaceAll("'", "''")}'` : `id=${Number(message)}`;
    return sql(`SELECT COALESCE(attached, '') FROM messages WHERE ${where}`);
}
