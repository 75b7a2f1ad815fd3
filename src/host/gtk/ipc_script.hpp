#pragma once

namespace talus::host::gtk {

// Run at the start of every document: the page's channel to the launcher,
// window.ipc.postMessage(text), over WebKit's script message handler "ipc".
// The handler is taken once, so that a page script cannot re-point it.
inline constexpr const char* ipc_script = R"js((() => {
  const handler = window.webkit.messageHandlers.ipc;
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage: (text) => handler.postMessage(text) }),
    enumerable: false, configurable: false, writable: false,
  });
})();)js";

}  // namespace talus::host::gtk
