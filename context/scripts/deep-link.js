(function () {
  "use strict";
  var shell = window.__QOV_SHELL__;
  if (!shell) return;
  shell.deepLink = {
    // The link the program was started with (an array of URL texts), or null.
    getCurrent: function () { return shell.invoke("plugin:deep-link|get_current"); },
    // Calls handler with the array of URL texts of each link a later launch forwards.
    onOpenUrl: function (handler) {
      return shell.listen("deep-link://new-url", function (event) { handler(event.payload); });
    }
  };
})();
