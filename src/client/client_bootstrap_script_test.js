// Runs the client bootstrap slot script in fresh page-like contexts and checks the slot's rules.
// Usage: node client_bootstrap_script_test.js SCRIPT_FILE
// Prints "N passed, N failed" and exits non-zero when a case fails.
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");

const script = fs.readFileSync(process.argv[2], "utf8");
// The shell's own start-up script ends in an invoked function expression without a semicolon.
const shellPrefix = "(function () { globalThis.__SHELL_INTERNALS__ = {}; })()\n";

function page() {
  const ctx = vm.createContext({});
  vm.runInContext("globalThis.window = globalThis;", ctx);
  vm.runInContext(shellPrefix + script, ctx);
  return ctx;
}
const slotOf = (ctx) => vm.runInContext("window.__SCRIVLANE_CLIENT_BOOTSTRAP__", ctx);
// Settles pending promise reactions; true when `p` settled, with its value.
async function state(p) {
  let settled = false;
  let value;
  p.then((v) => {
    settled = true;
    value = v;
  });
  await new Promise((r) => setImmediate(r));
  return { settled, value };
}

const cases = {
  "joined after the shell's script, the slot exists and the shell's internals survive": () => {
    const ctx = page();
    assert.equal(typeof slotOf(ctx).take, "function");
    assert.equal(typeof vm.runInContext("__SHELL_INTERNALS__", ctx), "object");
    // Something appended after the slot script starting with "(" is not called on it.
    vm.runInContext(shellPrefix + script + "(function () { globalThis.after = 1; })()", page());
  },
  "deliver before take: true, take yields the text, a second take yields null": async () => {
    const slot = slotOf(page());
    assert.equal(slot.deliver("1:01J00000000000000000000000"), true);
    assert.deepEqual(await state(slot.take()), { settled: true, value: "1:01J00000000000000000000000" });
    assert.deepEqual(await state(slot.take()), { settled: true, value: null });
  },
  "take before deliver: pending until a valid deliver resolves it": async () => {
    const slot = slotOf(page());
    const p = slot.take();
    assert.equal((await state(p)).settled, false);
    assert.equal(slot.deliver(""), false);
    assert.equal((await state(p)).settled, false);
    assert.equal(slot.deliver("2:X"), true);
    assert.deepEqual(await state(p), { settled: true, value: "2:X" });
    assert.deepEqual(await state(slot.take()), { settled: true, value: null });
  },
  "the empty string, a number, null and undefined are refused; a later valid deliver succeeds": async () => {
    const slot = slotOf(page());
    for (const bad of ["", 7, null, undefined, {}]) assert.equal(slot.deliver(bad), false);
    assert.equal(slot.deliver("3:Y"), true);
    assert.deepEqual(await state(slot.take()), { settled: true, value: "3:Y" });
  },
  "a second valid deliver is false and the first value stands": async () => {
    const slot = slotOf(page());
    assert.equal(slot.deliver("first"), true);
    assert.equal(slot.deliver("second"), false);
    assert.deepEqual(await state(slot.take()), { settled: true, value: "first" });
  },
  "a second evaluation keeps the existing slot and its state": async () => {
    const ctx = page();
    const slot = slotOf(ctx);
    assert.equal(slot.deliver("kept"), true);
    vm.runInContext(script, ctx);
    assert.equal(slotOf(ctx), slot);
    assert.equal(slotOf(ctx).deliver("other"), false);
    assert.deepEqual(await state(slotOf(ctx).take()), { settled: true, value: "kept" });
  },
  "the property can be neither written nor deleted, and the slot takes no members": () => {
    const ctx = page();
    const slot = slotOf(ctx);
    vm.runInContext("window.__SCRIVLANE_CLIENT_BOOTSTRAP__ = 1; delete window.__SCRIVLANE_CLIENT_BOOTSTRAP__;", ctx);
    assert.equal(slotOf(ctx), slot);
    const descriptor = vm.runInContext(
        'Object.getOwnPropertyDescriptor(window, "__SCRIVLANE_CLIENT_BOOTSTRAP__")', ctx);
    assert.deepEqual([descriptor.writable, descriptor.configurable, descriptor.enumerable], [false, false, false]);
    vm.runInContext("window.__SCRIVLANE_CLIENT_BOOTSTRAP__.deliver = () => true;", ctx);
    vm.runInContext("window.__SCRIVLANE_CLIENT_BOOTSTRAP__.extra = 1;", ctx);
    assert.equal(slot.extra, undefined);
    assert.equal(slot.deliver(5), false);
    assert.equal(Object.keys(ctx).includes("__SCRIVLANE_CLIENT_BOOTSTRAP__"), false);  // not enumerable
  },
};

(async () => {
  let passed = 0;
  let failed = 0;
  for (const [name, run] of Object.entries(cases)) {
    try {
      await run();
      passed++;
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n  ${e && e.stack ? e.stack : e}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();
