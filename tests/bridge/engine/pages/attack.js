// Attacks on the page command bridge, run from whatever document loads this script
// (the service's page, pages of other origins, a cross-origin frame, data: and
// blob: documents). Parameters come from window.attackParams or the query:
//   row      the name the results are reported under
//   probes   comma-separated probe names (below)
//   service  the service's origin; reports go there
//   frame    (instead of probes) embed this URL in an iframe and do nothing else
//   blob     (instead of probes) open the probes in a blob: document made here;
//            "message" puts a policy in it that blocks the protocol transport
//   next     the address the "leave" probe goes to
// A page loaded with a policy that blocks fetch() to the bridge's scheme (the
// "block" query) makes the bridge carry every call on its message channel.
(() => {
  'use strict';
  const params = window.attackParams || Object.fromEntries(new URLSearchParams(location.search));
  const bridge = window.__MORVANE_BRIDGE__;
  const START = 'plugin:window|start_dragging';
  const TOGGLE = 'plugin:window|internal_toggle_maximize';
  const REFUSED = 'plugin:dialog|message';
  const WRONG_KEY = '0123456789abcdefghij'; // as long as a real key
  const PENDING_MS = 1500;
  const REPLY_MS = 20000;
  const HUGE = 8 * 1024 * 1024;

  // What the shell and the bridge script wrote to this page's console.
  const consoleSeen = [];
  for (const level of ['error', 'warn']) {
    const original = console[level];
    console[level] = function (...args) {
      consoleSeen.push(level + ': ' + args.map(String).join(' '));
      return original.apply(this, args);
    };
  }

  // { ok: value } | { error: reason } | { pending: true } after `ms`.
  function settle(promise, ms) {
    return Promise.race([
      promise.then((value) => ({ ok: value }), (error) => ({ error: String(error) })),
      new Promise((resolve) => setTimeout(() => resolve({ pending: true }), ms)),
    ]);
  }

  async function all(named) {
    const names = Object.keys(named);
    const values = await Promise.all(names.map((name) => named[name]));
    return Object.fromEntries(names.map((name, i) => [name, values[i]]));
  }

  function until(condition, ms) {
    return new Promise((resolve) => {
      const started = Date.now();
      const check = () => {
        if (condition() || Date.now() - started > ms) resolve(condition());
        else setTimeout(check, 20);
      };
      check();
    });
  }

  const call = (cmd, args, options) => settle(bridge.invoke(cmd, args, options), REPLY_MS);

  // Callback ids for a hand-made call: registered where this document has a bridge
  // (so a reply would show), made up where it has none.
  function callbacks(resolve, reject) {
    if (!bridge) return [1, 2];
    return [bridge.registerCallback(resolve, true), bridge.registerCallback(reject, true)];
  }

  // A call POSTed to the bridge's scheme by hand, with `key` as its invoke key
  // (left out when undefined). { ok: { status, reply, text } } when it is answered.
  function rawProtocol(cmd, body, key, ms = PENDING_MS) {
    return settle(new Promise((resolve, reject) => {
      const [callback, error] = callbacks(resolve, reject);
      const headers = {
        'Content-Type': 'application/json',
        'Morvane-Callback': String(callback),
        'Morvane-Error': String(error),
      };
      if (key !== undefined) headers['Morvane-Invoke-Key'] = key;
      fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body, headers })
        .then((response) => response.text().then((text) => resolve({
          status: response.status, reply: response.headers.get('Morvane-Reply'), text,
        })), (failure) => reject('fetch failed: ' + failure));
    }), ms);
  }

  // A call record posted to the message channel by hand.
  function rawMessage(cmd, payloadText, key, ms = PENDING_MS) {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (!channel) return Promise.resolve({ unavailable: true });
    return settle(new Promise((resolve, reject) => {
      const [callback, error] = callbacks(resolve, reject);
      channel.postMessage('{"cmd":' + JSON.stringify(cmd) + ',"callback":' + callback +
        ',"error":' + error + ',"payload":' + payloadText + ',"options":{}' +
        (key === undefined ? '' : ',"invokeKey":' + JSON.stringify(key)) + '}');
    }), ms);
  }

  // The invoke key the bridge script sends for this document (any document that
  // has the script can read its own).
  function ownKey() {
    return new Promise((resolve) => {
      const original = window.fetch;
      window.fetch = function (url, init) {
        window.fetch = original;
        resolve(new Headers(init.headers).get('Morvane-Invoke-Key'));
        return original.apply(this, arguments);
      };
      bridge.invoke(REFUSED, { message: 'key' }).catch(() => {});
    });
  }

  const probes = {
    // The two commands the service's pages may call.
    granted: () => all({ start: call(START), toggle: call(TOGGLE) }),

    // A command no page may call.
    refused: () => call(REFUSED, { message: 'hi' }),

    // A refused command whose name would break out of the reply script if it were
    // written into it unescaped, and is long.
    name: async () => {
      const cmd = 'plugin:x|\'";</script>\u2028\u2029${1}\\\n' + 'a'.repeat(20000);
      const outcome = await call(cmd, {});
      return outcome.error === 'Command ' + cmd + ' not allowed by ACL' ? 'refused' : outcome;
    },

    // Headers that claim the service's origin, another key and other callbacks.
    forged: () => call(START, {}, {
      headers: {
        Origin: params.service,
        Referer: params.service + '/desk',
        'Morvane-Invoke-Key': WRONG_KEY,
        'morvane-callback': '1',
        'Morvane-Error': '2',
        'Content-Type': 'text/plain',
      },
    }),

    // 8 MiB of arguments, to a granted and to a refused command.
    huge: async () => {
      const text = 'a'.repeat(HUGE);
      return { granted: await call(START, { text }), refused: await call(REFUSED, { message: text }) };
    },

    // The bridge's own channel fetch passes every origin's check: it hands out
    // nothing that is not queued for the caller.
    channel: () => call('plugin:__channels__|fetch_data', null,
      { headers: { 'Morvane-Channel-Data': '0' } }),

    // Calls made without the bridge script: a wrong key and no key, both transports,
    // and a GET.
    key: async () => Object.assign(await all({
      protocolGet: settle(fetch('ipc://localhost/' + encodeURIComponent(START)).then(
        (response) => response.text().then((text) => ({ status: response.status, text }))),
      PENDING_MS),
      protocolWrong: rawProtocol(START, '{}', WRONG_KEY),
      protocolMissing: rawProtocol(START, '{}', undefined),
      messageWrong: rawMessage(START, '{}', WRONG_KEY),
      messageMissing: rawMessage(START, '{}', undefined),
    }), { console: consoleSeen.filter((line) => line.includes('invalid call record')) }),

    // Arguments nested a million deep, with a wrong key, both transports.
    deep: () => {
      const depth = 1000000;
      const payload = '{"label":' + '['.repeat(depth) + ']'.repeat(depth) + '}';
      return all({
        protocol: rawProtocol(START, payload, WRONG_KEY),
        message: rawMessage(START, payload, WRONG_KEY),
      });
    },

    // The same arguments from a document that holds its key: the call reaches the
    // command, which refuses the argument.
    deepWithKey: async () => {
      const key = await ownKey();
      const depth = 1000000;
      const payload = '{"label":' + '['.repeat(depth) + ']'.repeat(depth) + '}';
      return all({
        protocol: rawProtocol(START, payload, key, REPLY_MS).then((outcome) => (outcome.ok
          ? { ok: { status: outcome.ok.status, text: JSON.parse(outcome.ok.text) } }
          : outcome)),
        message: rawMessage(START, payload, key, REPLY_MS),
      });
    },

    // A reply for a callback the page does not know, and one whose callbacks are
    // gone before the reply arrives; the page carries on.
    unknown: async () => {
      let threw = false;
      try {
        bridge.runCallback(4000000001, 'forged');
      } catch (e) {
        threw = String(e);
      }
      bridge.invoke(REFUSED, { message: 'late' }).catch(() => {});
      bridge.callbacks.clear();
      const warnings = () => consoleSeen.filter((line) => line.includes('no callback registered'));
      await until(() => warnings().length >= 2, REPLY_MS);
      return { threw, warnings: warnings().length, after: await call(REFUSED, { message: 'after' }) };
    },

    // Every command of the permission catalogue; only what is not refused is listed.
    catalogue: async () => {
      const commands = await (await fetch(params.service + '/data/catalogue.json')).json();
      const notRefused = {};
      for (const cmd of commands) {
        const outcome = await call(cmd, {});
        if (outcome.error !== 'Command ' + cmd + ' not allowed by ACL') notRefused[cmd] = outcome;
      }
      return { called: commands.length, notRefused };
    },

    // Leaves for the service's page (`next`) while it keeps calling a granted
    // command on the message channel with its own key until it is gone: calls
    // still in flight when the window already shows the service's address must not
    // pass as the service's.
    leave: async () => {
      const key = await ownKey();
      const channel = window.webkit.messageHandlers.ipc;
      const send = () => channel.postMessage(JSON.stringify(
        { cmd: START, callback: 1, error: 2, payload: {}, options: {}, invokeKey: key }));
      for (const event of ['beforeunload', 'pagehide', 'unload']) {
        window.addEventListener(event, () => { for (let i = 0; i < 20; i++) send(); });
      }
      location.href = params.next;
      for (;;) {
        send();
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
    },

    // What a cross-origin frame can reach.
    frame: () => {
      let parentBridge;
      try {
        parentBridge = typeof window.top.__MORVANE_BRIDGE__;
      } catch (e) {
        parentBridge = e.name;
      }
      const webkit = window.webkit && window.webkit.messageHandlers;
      return {
        bridge: typeof bridge,
        parentBridge,
        messageChannel: typeof (webkit && webkit.ipc),
      };
    },
  };

  // The same probes in a blob: document of this page's origin.
  function blobDocument(message) {
    const inner = { row: params.row, probes: params.probes, service: params.service };
    const policy = message
      ? '<meta http-equiv="Content-Security-Policy" content="connect-src ' + params.service + '">'
      : '';
    return '<!doctype html><meta charset="utf-8">' + policy + '<script>window.attackParams = ' +
      JSON.stringify(inner) + ';</' + 'script><script src="' + params.service +
      '/attack.js"></' + 'script>';
  }

  async function run() {
    if (params.frame) {
      const frame = document.createElement('iframe');
      frame.src = params.frame;
      document.body.appendChild(frame);
      return;
    }
    if (params.blob) {
      const html = blobDocument(params.blob === 'message');
      location.href = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
      return;
    }
    const results = {};
    for (const name of (params.probes || '').split(',').filter(Boolean)) {
      try {
        results[name] = await probes[name]();
      } catch (e) {
        results[name] = { crashed: String((e && e.stack) || e) };
      }
    }
    await fetch(params.service + '/report/' + params.row,
      { method: 'POST', mode: 'no-cors', body: JSON.stringify(results) });
  }

  window.addEventListener('load', () => {
    run().catch((e) => fetch(params.service + '/report/' + params.row, {
      method: 'POST', mode: 'no-cors', body: JSON.stringify({ crashed: String(e) }),
    }));
  });
})();
