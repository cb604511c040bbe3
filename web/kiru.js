// The page's one way to the core, the same in the desktop window and in a browser:
//   window.__KIRU__.invoke(name, args) -> Promise of the resolved value; it rejects
//     with the error text.
//   window.__KIRU__.listen(event, callback) -> a function that stops listening;
//     callback receives {event, payload}.
//   window.__KIRU__.connected() -> Promise, settled once events can arrive.
//   window.__KIRU__.watch(callback) -> callback({core, events}) on every change of
//     what the page knows of the core: core "reachable", "unreachable" (a call got
//     no answer) or "refused" (an answer other than the command's); events
//     "connected", "lost" (the stream dropped; the browser retries) or "refused".
'use strict';
(() => {
  const listeners = new Map();
  const watchers = new Set();
  const known = { core: 'reachable', events: 'connecting' };

  function note(part, value) {
    if (known[part] === value) return;
    known[part] = value;
    for (const callback of [...watchers]) {
      try {
        callback({ ...known });
      } catch (err) {
        console.error(err);
      }
    }
  }

  function watch(callback) {
    watchers.add(callback);
    return () => watchers.delete(callback);
  }

  function deliver(event, payloadJson) {
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (_) {
      return;
    }
    for (const callback of [...(listeners.get(event) || [])]) {
      try {
        callback({ event, payload });
      } catch (err) {
        console.error(err);
      }
    }
  }

  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => listeners.get(event).delete(callback);
  }

  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.kiru;

  let invoke;
  let connected;
  if (handler) {
    // The desktop window: calls go through the script-message handler, events come
    // in through __deliver.
    invoke = (name, args = {}) =>
      handler.postMessage({ name, args }).then(
        (text) => JSON.parse(text),
        (err) => { throw typeof err === 'string' ? err : (err && err.message) || String(err); });
    connected = Promise.resolve();
    note('events', 'connected');
  } else {
    // A browser on `kiru serve`: the token comes in the address's fragment once and
    // is kept for this tab only.
    const fromHash = new URLSearchParams(location.hash.slice(1)).get('token');
    if (fromHash) {
      sessionStorage.setItem('kiru.token', fromHash);
      history.replaceState(null, '', location.pathname + location.search);
    }
    const token = sessionStorage.getItem('kiru.token') || '';

    invoke = async (name, args = {}) => {
      let response;
      try {
        response = await fetch('/__kiru/invoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'Authorization': `Bearer ${token}` },
          body: JSON.stringify({ name, args }),
          cache: 'no-store',
          credentials: 'omit',
        });
      } catch (err) {
        note('core', 'unreachable');
        throw `the core is unreachable: ${err.message}`;
      }
      const text = await response.text();
      if (response.status === 200 || response.status === 422) note('core', 'reachable');
      if (response.status === 200) return JSON.parse(text);
      if (response.status === 422) throw text;
      note('core', 'refused');
      throw `the core refused the call (${response.status}): ${text}`;
    };

    connected = new Promise((resolve, reject) => {
      const source = new EventSource(`/__kiru/events?token=${encodeURIComponent(token)}`);
      source.onopen = () => {
        note('events', 'connected');
        resolve();
      };
      source.onerror = () => {
        if (source.readyState === EventSource.CLOSED) {
          note('events', 'refused');
          reject('the event stream was refused');
        } else {
          note('events', 'lost');
        }
      };
      source.onmessage = (message) => {
        let data;
        try {
          data = JSON.parse(message.data);
        } catch (_) {
          return;
        }
        if (data && typeof data.event === 'string') deliver(data.event, JSON.stringify(data.payload));
      };
    });
  }

  Object.defineProperty(window, '__KIRU__', {
    value: Object.freeze({ invoke, listen, watch, connected: () => connected, __deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();
