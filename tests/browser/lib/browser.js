// What the browser tests share: the stack that scripts/test started (its
// address, the demo users of the stand-in platform and where screenshots go
// come from the environment), Debian's Chromium driven by playwright-core,
// users logged in through the platform's own login page, and a guard that
// no request of a page leaves this machine.
//
//   const browser = await launch();
//   const alice = await userPage(browser, users.alice);   // logged in, own context
//   await alice.page.goto(appUrl('quenlix-topic.htm?app=general'));
//   ...
//   alice.assertLocal();
//   await browser.close();

import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

function required(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the suite through scripts/test`);
    return value;
}

export const stack = {
    // http://127.0.0.1:PORT, the platform's own page at "/".
    get origin() { return required('MESSAGES_BROWSER_ORIGIN'); },
    // The app's web path, e.g. /messages.
    get webPath() { return required('MESSAGES_BROWSER_WEB_PATH'); },
    // Screenshots are kept here (in the build folder, not the checkout's sources).
    get artifacts() { return required('MESSAGES_BROWSER_ARTIFACTS'); },
};

// The platform's demo users by SIP name, { sip, dn, password, apps }, from the
// lines "SIP<tab>DISPLAY NAME<tab>PASSWORD<tab>APP,APP" of stack_demo_users.
export const users = new Proxy({}, {
    get(cache, sip) {
        if (!cache.list) {
            cache.list = readFileSync(required('MESSAGES_BROWSER_USERS'), 'utf8').split('\n').filter(Boolean)
                .map(line => {
                    const [name, dn, password, apps] = line.split('\t');
                    return { sip: name, dn, password, apps: apps.split(',') };
                });
        }
        return cache.list.find(user => user.sip === sip);
    },
});

export function appUrl(path) {
    return `${stack.origin}${stack.webPath}/${path}`;
}

// The longest any single wait takes before a test fails.
export const deadline = 15000;

// Debian's Chromium, headless, quiet: no sandbox (tests run as root), no GPU,
// no QUIC, none of its own traffic to the internet. Playwright gives every
// launch a new empty profile (--user-data-dir in a fresh temporary folder)
// and removes it on close.
export function launch() {
    return chromium.launch({
        executablePath: process.env.MESSAGES_BROWSER_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        chromiumSandbox: false,
        timeout: 60000,
        args: [
            '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
        ],
    });
}

// A browser context of its own for `user` (cookies apart from every other),
// logged in through the platform's login page. `requests` collects every URL
// its pages asked for; assertLocal() fails on one that left this machine.
export async function userPage(browser, user, { viewport = { width: 1280, height: 900 }, colorScheme = 'light' } = {}) {
    const context = await browser.newContext({ viewport, colorScheme, locale: 'en-US' });
    context.setDefaultTimeout(deadline);
    const requests = [];
    context.on('request', request => requests.push(request.url()));
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', error => problems.push(`page error: ${error.message}`));
    page.on('console', message => {
        if (message.type() === 'error' && !/^Failed to load resource/.test(message.text()))
            problems.push(`console: ${message.text()}`);
    });
    page.on('response', response => {
        if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`);
    });
    await page.goto(`${stack.origin}/`);
    await page.getByLabel('User name').fill(user.sip);
    await page.getByLabel('Password').fill(user.password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Apps' }).waitFor();
    return {
        user,
        context,
        page,
        requests,
        problems,
        assertLocal() {
            const away = requests.filter(url => {
                const { protocol, hostname } = new URL(url);
                return !['data:', 'blob:'].includes(protocol) && hostname !== '127.0.0.1' && hostname !== 'localhost';
            });
            if (away.length) throw new Error(`requests left the machine: ${away.join(', ')}`);
        },
    };
}

export function screenshot(page, name) {
    mkdirSync(stack.artifacts, { recursive: true });
    return page.screenshot({ path: join(stack.artifacts, `${name}.png`), fullPage: true });
}
