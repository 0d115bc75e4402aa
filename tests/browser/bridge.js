// A headless Chromium for the end-to-end tests, driven through Playwright
// (playwright-core) and steered by the Python tests over standard input and
// output: one JSON command per line in, one JSON answer per line out.
//
//   {"id": 1, "op": "launch", "proxy": 8080, "allow": ["127.0.0.2", ...]}
//   (or "pac": "http://127.0.0.1:8080/hushnet.pac" instead of "proxy")
//   {"id": 2, "op": "goto", "url": "http://127.0.0.2:5000/news.html"}
//   {"id": 3, "op": "eval", "expr": "document.title"}
//   ... answered {"id": 1, "ok": true, "value": ...} or {"id": 1, "ok": false, "error": "..."}
//
// The browser is Chromium as the system has it (on PATH, or $HUSHNET_CHROMIUM),
// never one that Playwright downloads. Every request goes through the proxy
// under test, loopback included, and the browser is told to fetch nothing of
// its own (no background networking, component updates, sync or first-run
// pages). Page requests to hosts outside the test's list are refused in the
// browser and reported, so nothing a page asks for leaves the machine.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { chromium } = require('playwright-core');

// The browser to launch: the test side finds it (HUSHNET_CHROMIUM).
function chromiumPath() {
  const found = process.env.HUSHNET_CHROMIUM;
  if (!found) throw new Error('no chromium on PATH (install the Debian package "chromium")');
  return found;
}

const GOOGLE_DOMAINS = ['google.com', 'googleapis.com', 'gvt1.com', 'gstatic.com',
                        'googleusercontent.com'];

const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

let browser = null;
let context = null;
let page = null;
let allowed = [];
let refused = [];
let requested = [];
let images = [];

function hostOf(url) {
  try {
    return new URL(url).hostname;
  } catch (e) {
    return '';
  }
}

function isAllowed(url) {
  if (/^(data|blob|about|chrome|chrome-error|devtools):/.test(url)) return true;
  return allowed.includes(hostOf(url));
}

const ops = {
  async launch(cmd) {
    if (browser) await browser.close();
    allowed = cmd.allow || [];
    refused = [];
    requested = [];
    images = [];
    // With `pac` the browser has only the proxy auto-configuration file
    // at that address to go by, as a user who pointed it there; the test
    // then sees to it that whatever the script sends on reaches nothing
    // outside the machine.
    const proxyArgs = cmd.pac ? [`--proxy-pac-url=${cmd.pac}`] : [
      `--proxy-server=127.0.0.1:${cmd.proxy}`,
      // Chromium sends loopback addresses past a proxy unless told not to
      // (<-loopback>). A few of its own services call Google's hosts whatever
      // the switches below say (the account check, an on-demand component):
      // those go "direct" instead, where the resolver rule refuses every
      // name on the spot, so they neither reach the proxy nor leave the
      // machine.
      `--proxy-bypass-list=<-loopback>;${GOOGLE_DOMAINS.map((d) => '*.' + d).join(';')}`,
    ];
    const args = [
      ...proxyArgs,
      '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
      '--disable-gpu',
    ];
    // The sandbox does not run as root; everyone else keeps it.
    if (asRoot) args.push('--no-sandbox');
    for (const spki of cmd.acceptSpki || []) args.push(`--ignore-certificate-errors-spki-list=${spki}`);
    const executable = chromiumPath();
    browser = await chromium.launch({
      executablePath: executable,
      headless: true,
      chromiumSandbox: !asRoot,
      args,
      timeout: 60000,
    });
    context = await browser.newContext({
      viewport: cmd.viewport || { width: 1000, height: 700 },
      acceptDownloads: true,
    });
    context.setDefaultTimeout(cmd.timeout || 30000);
    context.on('request', (request) => requested.push(request.url()));
    // What each image response brought, as the page received it.
    context.on('response', async (response) => {
      if (response.request().resourceType() !== 'image') return;
      const entry = { url: response.url(), status: response.status(),
                      type: response.headers()['content-type'] || '' };
      images.push(entry);
      try {
        const body = await response.body();
        entry.size = body.length;
        entry.hex = body.length <= 64 ? body.toString('hex') : null;
        entry.sha256 = crypto.createHash('sha256').update(body).digest('hex');
      } catch (e) {
        entry.error = String(e && e.message || e);
      }
    });
    await context.route((url) => !isAllowed(url.href), (route) => {
      refused.push(route.request().url());
      return route.abort('blockedbyclient');
    });
    page = await context.newPage();
    return { version: browser.version(), executable, sandbox: !asRoot };
  },

  async goto(cmd) {
    const response = await page.goto(cmd.url, { waitUntil: cmd.waitUntil || 'load' });
    return response && {
      status: response.status(),
      url: response.url(),
      headers: await response.allHeaders(),
    };
  },

  async eval(cmd) {
    return page.evaluate(cmd.expr);
  },

  async waitFor(cmd) {
    await page.waitForFunction(cmd.expr, null, { timeout: cmd.ms || 30000 });
    return true;
  },

  async fill(cmd) {
    await page.fill(cmd.selector, cmd.value);
    return true;
  },

  async click(cmd) {
    // A click that submits a form or follows a link: wait for the page it
    // brings.
    if (cmd.navigates) {
      const [response] = await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.click(cmd.selector),
      ]);
      return response && { status: response.status(), url: response.url() };
    }
    await page.click(cmd.selector);
    return true;
  },

  async download(cmd) {
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: cmd.ms || 60000 }),
      page.click(cmd.selector),
    ]);
    const failure = await download.failure();
    if (failure) return { failure, name: download.suggestedFilename() };
    const file = await download.path();
    const hash = crypto.createHash('sha256');
    let size = 0;
    for await (const chunk of fs.createReadStream(file)) {
      hash.update(chunk);
      size += chunk.length;
    }
    await download.delete();
    return { name: download.suggestedFilename(), size, sha256: hash.digest('hex') };
  },

  async screenshot(cmd) {
    fs.mkdirSync(path.dirname(cmd.path), { recursive: true });
    await page.screenshot({ path: cmd.path, fullPage: !!cmd.fullPage });
    return cmd.path;
  },

  async requests() {
    return { requested, refused, images };
  },

  async viewport(cmd) {
    await page.setViewportSize({ width: cmd.width, height: cmd.height });
    return true;
  },

  async close() {
    if (browser) await browser.close();
    browser = context = page = null;
    return true;
  },
};

function answer(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

async function main() {
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (e) {
      answer({ id: null, ok: false, error: 'not JSON: ' + line });
      continue;
    }
    const op = ops[cmd.op];
    if (!op) {
      answer({ id: cmd.id, ok: false, error: 'unknown op ' + cmd.op });
      continue;
    }
    try {
      const value = await op(cmd);
      answer({ id: cmd.id, ok: true, value: value === undefined ? null : value });
    } catch (e) {
      answer({ id: cmd.id, ok: false, error: String(e && e.message || e) });
    }
  }
  if (browser) await browser.close();
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
