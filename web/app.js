// The page: the core's state, a command box and the events received. Every text
// shown is set as text.
'use strict';
(() => {
  const kiru = window.__KIRU__;
  const $ = (id) => document.getElementById(id);

  function setState(element, state, text) {
    element.dataset.state = state;
    element.textContent = text;
  }

  function markReady() {
    setState($('status'), 'ready', 'Core: ready');
  }

  kiru.listen('backend_ready', markReady);
  kiru.invoke('is_backend_ready').then(
    (ready) => (ready === true ? markReady() : setState($('status'), 'not-ready', 'Core: not ready')),
    (err) => setState($('status'), 'unreachable', `Core: unreachable — ${err}`));

  kiru.connected().then(
    () => setState($('channel'), 'connected', 'Events: connected'),
    (err) => setState($('channel'), 'failed', `Events: ${err}`));

  // What a call or the event stream learns of the core later shows too: a core that
  // stopped is not left looking ready.
  kiru.watch(({ core, events }) => {
    if (core === 'unreachable') setState($('status'), 'unreachable', 'Core: unreachable');
    else if (core === 'refused') setState($('status'), 'refused', 'Core: refused the call');
    else if ($('status').dataset.state !== 'ready') markReady();
    if (events === 'connected') setState($('channel'), 'connected', 'Events: connected');
    else if (events === 'lost') setState($('channel'), 'lost', 'Events: disconnected, retrying…');
    else if (events === 'refused') setState($('channel'), 'failed', 'Events: the event stream was refused');
  });

  // The events the core sends, newest first; events the page emits itself are
  // added when it emits them.
  const seen = new Set();
  function show(message) {
    const item = document.createElement('li');
    const name = document.createElement('code');
    name.textContent = message.event;
    const payload = document.createElement('span');
    payload.textContent = ` ${JSON.stringify(message.payload)}`;
    item.dataset.event = message.event;
    item.append(name, payload);
    $('events').prepend(item);
  }
  for (const name of ['backend_ready', 'auth_ready', 'teller_data_refreshed',
    'cloud_oauth_complete', 'teller_enrollment_complete', 'kiru://notification']) {
    seen.add(name);
    kiru.listen(name, show);
  }

  let calls = 0;
  $('command-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    // One call at a time: a second press while one runs would run the command again.
    if ($('command-run').disabled) return;
    const call = ++calls;
    const name = $('command-name').value.trim();
    const outcome = $('command-outcome');
    const result = $('command-result');
    outcome.dataset.call = String(call);
    let args;
    try {
      args = JSON.parse($('command-args').value || '{}');
    } catch (err) {
      setState(outcome, 'invalid', `The arguments are not JSON: ${err.message}`);
      result.textContent = '';
      return;
    }
    // A page-emitted event is listened to from now on as well.
    if (name === 'plugin:event|emit' && args && typeof args.event === 'string' && !seen.has(args.event)) {
      seen.add(args.event);
      kiru.listen(args.event, show);
    }
    setState(outcome, 'pending', `${name}: waiting…`);
    result.textContent = '';
    $('command-run').disabled = true;
    try {
      const value = await kiru.invoke(name, args);
      setState(outcome, 'resolved', `${name} resolved`);
      result.textContent = JSON.stringify(value, null, 2);
    } catch (err) {
      setState(outcome, 'rejected', `${name} rejected`);
      result.textContent = String(err);
    } finally {
      $('command-run').disabled = false;
    }
  });
})();
