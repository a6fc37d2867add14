// The start page takes its client run once the core delivers it and says so.
(async () => {
  const slot = window.__SCRIVLANE_CLIENT_BOOTSTRAP__;
  if (!slot) return;
  const clientRun = await slot.take();
  if (clientRun) document.getElementById("status").textContent = "Hello, the core is here.";
})();
