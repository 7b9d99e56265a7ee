(function () {
  "use strict";
  var shell = window.__QOV_SHELL__;
  if (!shell) return;
  // Update checks run in the shell itself; pages may only ask, and only where a
  // grant lets them.
  shell.updater = {
    check: function (options) { return shell.invoke("plugin:updater|check", options || {}); },
    download: function (rid) { return shell.invoke("plugin:updater|download", { rid: rid }); },
    install: function (rid) { return shell.invoke("plugin:updater|install", { rid: rid }); },
    downloadAndInstall: function (rid) {
      return shell.invoke("plugin:updater|download_and_install", { rid: rid });
    }
  };
})();
