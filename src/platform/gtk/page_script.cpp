/*
 * Holds the page's start-up JavaScript as one literal and builds the text that the web view
 * evaluates. One function assembles the script with or without its optional sections, the other
 * writes the call that delivers an event. In the page, `invoke` turns the native callback into a
 * promise, and the calls to the native side go through it. `listen` files a handler under the id
 * that the native side answers, and `dispatchEvent` hands events to the handlers filed under that
 * name. The native function is captured once at the start, so it must be defined before the script
 * runs.
 */
#include "platform/gtk/page_script.h"

#include <nlohmann/json.hpp>

#include "base/compact_json_lossy.h"

namespace scrivlane::platform::gtk {

namespace {

// The facility names here are the shell's catalogue names (facility_names.h).
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  const property = '__SCRIVLANE_INTERNALS__';
  if (Object.prototype.hasOwnProperty.call(window, property)) return;
  const post = window.__scrivlane_post__;

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (typeof post !== 'function') {
        reject('the native channel is not available in this frame');
        return;
      }
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      post(String(command), text, (ok, reply) => {
        let value;
        try {
          value = JSON.parse(reply);
        } catch (e) {
          value = reply;
        }
        (ok ? resolve : reject)(value);
      });
    });
  }

  const listeners = new Map();
  async function listen(event, handler) {
    const id = await invoke('event.listen', { event: String(event) });
    let handlers = listeners.get(String(event));
    if (!handlers) {
      handlers = new Map();
      listeners.set(String(event), handlers);
    }
    handlers.set(id, handler);
    return () => unlisten(event, id);
  }
  function unlisten(event, id) {
    const handlers = listeners.get(String(event));
    if (handlers) handlers.delete(id);
    return invoke('event.unlisten', { event: String(event), id });
  }
  function emit(event, payload) {
    return invoke('event.emit', { event: String(event), payload: payload === undefined ? null : payload });
  }
  function emitTo(target, event, payload) {
    return invoke('event.emit_to',
                  { target: String(target), event: String(event), payload: payload === undefined ? null : payload });
  }
  function dispatchEvent(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  /*DIALOGS*/
  // The dialogs: alert shows the native message dialog; confirm asks the confirmation command,
  // and answers false at once (the page's confirmation prompt cannot wait for a native dialog).
  window.alert = (message) => {
    invoke('dialog.message', { message: String(message === undefined ? '' : message) }).catch(() => {});
  };
  window.confirm = (message) => {
    invoke('dialog.confirm', { message: String(message === undefined ? '' : message) }).catch(() => {});
    return false;
  };

  /*END*/
  /*OPENER*/
  // The opener: a link to an http, https, mailto or tel address clicked with the primary button,
  // without the meta or alt key, that targets a new window or is clicked with control or shift,
  // goes to the system's handler instead of the web view.
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    let node = e.target;
    while (node && !(node.tagName === 'A' && node.href)) node = node.parentElement;
    if (!node) return;
    let url;
    try {
      url = new URL(node.href, window.location.href);
    } catch (err) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    if (node.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    invoke('opener.open_url', { url: url.href }).catch(() => {});
  }, true);
  /*END*/

  Object.defineProperty(window, property, {
    value: Object.freeze({ invoke, listen, unlisten, emit, emitTo, dispatchEvent }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})()
)JS";

}  // namespace

std::string shell_page_script(bool dialogs, bool opener) {
  std::string out;
  // The part of the script not yet handled. It is a view into the constant, and each cut moves its
  // start forward.
  std::string_view rest = kScript;
  auto cut = [&](std::string_view marker, bool keep) {
    size_t at = rest.find(marker);
    out += rest.substr(0, at);
    rest.remove_prefix(at + marker.size());
    // Searched after the marker is removed, so this finds the section's own end mark. Sections
    // therefore cannot be nested.
    size_t end = rest.find("/*END*/");
    if (keep) out += rest.substr(0, end);
    rest.remove_prefix(end + std::string_view("/*END*/").size());
  };
  // The cuts must follow the order of the sections in the script. Cutting the opener first would
  // copy the dialogs section whole and move past its marker.
  cut("/*DIALOGS*/", dialogs);
  cut("/*OPENER*/", opener);
  // The tail publishes the internals object and closes the function, so it is needed whichever
  // sections are kept.
  out += rest;
  return out;
}

std::string event_dispatch_script(std::string_view name, std::string_view payload) {
  std::string script = "window.";
  // The script spells this name out in its own `property` constant, and the two must stay equal.
  script += kInternalsGlobal;
  script += ".dispatchEvent(";
  // The name "saved" with the payload {"n":1} ends up as dispatchEvent("saved",{"n":1}). Writing
  // the name as JSON keeps a quote or backslash in it from ending the string early.
  base::append_compact_json_lossy(script, nlohmann::json(std::string(name)));
  script += ',';
  // Inserted as it stands, so the caller must pass valid JSON. With an empty payload the listeners
  // get null rather than undefined.
  script += payload.empty() ? std::string_view("null") : payload;
  script += ");";
  return script;
}

}  // namespace scrivlane::platform::gtk
