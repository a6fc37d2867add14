// The start page: a client of the core like the full page. It takes the client run the core
// delivers, says hello with it, and answers a quit as the core asks: an exit request is
// acknowledged, settled with an exit-normal transition (the start page holds no document) and
// completed with that transition; an emergency exit request is confirmed at once. A quit requested
// before the page listens is not seen here and waits for the core's watchdog instead. Once the
// page listens and the hello is answered, it shows that it is ready (the body's class "ready").
(() => {
  'use strict';
  const api = window.__SCRIVLANE_INTERNALS__;
  const slot = window.__SCRIVLANE_CLIENT_BOOTSTRAP__;
  const status = document.getElementById('status');
  if (!api || !slot) return;

  // The digest of an empty list of recovery materials.
  const emptyRecoveryDigest = 'sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945';
  let sequence = 0;  // the last operation sequence of this client run

  const command = (run, name, payload) =>
    api.invoke(name, { envelope: { caller: { kind: 'ui', clientRun: run, resource: { kind: 'app' } }, payload } });

  // The client run once the hello has claimed it; null when there is none.
  const hello = (async () => {
    const run = await slot.take();
    if (!run) return null;
    await command(run, 'v2_lifecycle_client_hello', { clientRun: run });
    return run;
  })().catch(() => null);

  async function quit(generation) {
    const run = await hello;
    if (!run || !(await command(run, 'v2_lifecycle_quit_ack', { generation }))) return;
    sequence += 1;
    const operation = { clientRun: run, sequence };
    const request = {
      operation,
      expectedSession: null,
      target: { kind: 'exit-normal' },
      policy: { kind: 'preserve' },
      recoveryMaterials: [],
      recoveryPayloadDigest: emptyRecoveryDigest,
      conflictResolution: null,
    };
    const settled = await command(run, 'v2_lifecycle_transition', { request });
    if (settled && settled.tag === 'committed') {
      await command(run, 'v2_lifecycle_quit_complete', { authority: { kind: 'transition', operation } });
    }
  }

  async function emergency(generation) {
    const run = await hello;
    if (run) await command(run, 'v2_lifecycle_quit_complete', { authority: { kind: 'emergency', generation } });
  }

  const generationOf = (event) => event && event.payload && event.payload.payload && event.payload.payload.generation;
  const listening = Promise.all([
    api.listen('v2-lifecycle-exit-requested', (event) => quit(generationOf(event)).catch(() => {})),
    api.listen('v2-lifecycle-emergency-exit-requested', (event) => emergency(generationOf(event)).catch(() => {})),
  ]);
  Promise.all([hello, listening]).then(([run]) => {
    if (!run) throw new Error('no client run');
    status.textContent = 'Hello, the core is here.';
    document.body.classList.add('ready');
  }).catch(() => {
    status.textContent = 'The core did not answer.';
  });
})();
