(function () {
  "use strict";
  var shell = window.__QOV_SHELL__;
  if (!shell) return;

  function toBytes(data) {
    if (typeof data === "string") return new TextEncoder().encode(data);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    throw new TypeError("expected a string, an ArrayBuffer or a typed array");
  }

  // A file opened through the shell; closed through the resources group.
  function FileHandle(rid) { this.rid = rid; }
  FileHandle.prototype.write = function (data) {
    return shell.invoke("plugin:fs|write", toBytes(data), { headers: { "x-qov-rid": String(this.rid) } });
  };
  FileHandle.prototype.close = function () {
    return shell.invoke("plugin:resources|close", { rid: this.rid });
  };

  function pathHeaders(path, options) {
    return {
      headers: {
        "x-qov-path": encodeURIComponent(String(path)),
        "x-qov-options": JSON.stringify(options || {})
      }
    };
  }

  shell.fs = {
    writeFile: function (path, data, options) {
      return shell.invoke("plugin:fs|write_file", toBytes(data), pathHeaders(path, options));
    },
    writeTextFile: function (path, text, options) {
      return shell.invoke("plugin:fs|write_file", toBytes(String(text)), pathHeaders(path, options));
    },
    open: function (path, options) {
      return shell.invoke("plugin:fs|open", { path: String(path), options: options || {} })
        .then(function (rid) { return new FileHandle(rid); });
    }
  };
})();
