// The page bridge: defines window.__QOV_SHELL__, through which pages call the
// shell's commands and listen to its events. The shell fills in the per-run invoke
// key before it adds this script to a web view.
(function () {
  "use strict";
  if (window.__QOV_SHELL__) return;

  var INVOKE_KEY = "__QOV_INVOKE_KEY__";
  var IPC_BASE = "qov-ipc://localhost/";
  var callbacks = new Map();
  var nextId = 1;

  // Listeners the shell calls back by id (events, plug-in listeners).
  function registerCallback(fn) {
    var id = nextId++;
    callbacks.set(id, fn);
    return id;
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // Rejections carry a message, as a page expects from a failed call.
  function failed(e) {
    throw e instanceof Error ? e.message : String(e);
  }

  // A command's refusal: its value as it came.
  function refused(value) {
    throw value;
  }

  function answered(response) {
    var type = response.headers.get("Content-Type") || "";
    var read = type.indexOf("application/json") === 0 ? response.json()
      : type.indexOf("application/octet-stream") === 0 ? response.arrayBuffer()
      : response.text();
    return read.then(response.ok ? undefined : refused, failed);
  }

  // Chained straight onto the fetch, with shared handlers: no wrapping promise and
  // no closures per call, which the page's process pays for on every call.
  function invoke(command, args, options) {
    var request;
    try {
      // The ids name this call's two outcomes in the request; the fetch settles the
      // promise itself, so they need no entries in the callback table.
      var callback = nextId++;
      var error = nextId++;
      var headers = {};
      var extra = options && options.headers;
      if (extra) {
        var pairs = extra instanceof Headers ? Array.from(extra.entries()) : Object.entries(extra);
        pairs.forEach(function (pair) { headers[pair[0]] = String(pair[1]); });
      }
      var body;
      if (isBytes(args)) {
        body = args;
        headers["Content-Type"] = "application/octet-stream";
        // Lets the shell hold a large body in one buffer of the right size.
        headers["Qov-Body-Length"] = String(args.byteLength);
      } else {
        body = JSON.stringify(args === undefined ? {} : args);
        headers["Content-Type"] = "application/json";
      }
      headers["Qov-Invoke-Key"] = INVOKE_KEY;
      headers["Qov-Callback"] = String(callback);
      headers["Qov-Error"] = String(error);
      request = fetch(IPC_BASE + encodeURIComponent(command), { method: "POST", body: body, headers: headers });
    } catch (e) {
      // A call that cannot even be made still answers with a rejected promise.
      return Promise.reject(e);
    }
    return request.then(answered, failed);
  }

  // Called by the shell to deliver an event to a listener registered below.
  function runCallback(id, value) {
    var fn = callbacks.get(id);
    if (fn) fn(value);
  }

  function listen(event, handler) {
    var id = registerCallback(handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function (eventId) {
      return function unlisten() {
        callbacks.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
      };
    });
  }

  function addPluginListener(plugin, event, handler) {
    var id = registerCallback(handler);
    return invoke("plugin:" + plugin + "|registerListener", { event: event, handler: id });
  }

  Object.defineProperty(window, "__QOV_SHELL__", {
    value: {
      invoke: invoke,
      listen: listen,
      addPluginListener: addPluginListener,
      __runCallback: runCallback
    },
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
