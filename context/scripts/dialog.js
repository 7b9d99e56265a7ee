(function () {
  "use strict";
  var shell = window.__QOV_SHELL__;
  if (!shell) return;
  function opts(options) {
    return typeof options === "string" ? { title: options } : (options || {});
  }
  shell.dialog = {
    message: function (message, options) {
      return shell.invoke("plugin:dialog|message", Object.assign({ message: String(message) }, opts(options)));
    },
    ask: function (message, options) {
      return shell.invoke("plugin:dialog|message",
        Object.assign({ message: String(message), buttons: "YesNo" }, opts(options)))
        .then(function (answer) { return answer === "Yes" || answer === true; });
    },
    confirm: function (message, options) {
      return shell.invoke("plugin:dialog|message",
        Object.assign({ message: String(message), buttons: "OkCancel" }, opts(options)))
        .then(function (answer) { return answer === "Ok" || answer === true; });
    },
    open: function (options) { return shell.invoke("plugin:dialog|open", { options: options || {} }); },
    save: function (options) { return shell.invoke("plugin:dialog|save", { options: options || {} }); }
  };
})();
