// The shell's page globals, shared by the shell scripts of both web engines: the internal
// bridge object and the global API object, both calling `invoke` of the including script.
// Pasted into their function scope at build time.
  var bridge = {};
  bridge["@bridgeInvoke@"] = invoke;
  window["@bridgeObject@"] = bridge;

  var core = {};
  core["@apiInvoke@"] = invoke;
  var api = {};
  api["@apiCore@"] = core;
  api.opener = {
    open: function (url) {
      return invoke("@openOperation@", { url: url });
    },
  };
  window["@apiObject@"] = api;
