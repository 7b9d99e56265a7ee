(function () {
  "use strict";
  var shell = window.__QOV_SHELL__;
  if (!shell) return;
  function call(name) { return function () { return shell.invoke("plugin:os|" + name); }; }
  shell.os = {
    arch: call("arch"),
    exeExtension: call("exe_extension"),
    family: call("family"),
    locale: call("locale"),
    type: call("os_type"),
    platform: call("platform"),
    version: call("version")
  };
})();
