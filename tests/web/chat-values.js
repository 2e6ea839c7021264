// The sensitive test values of the chat tests, one of every category the engine detects, and
// the user text that holds them all. Loaded by the pages (window.__vantoricChatValues) before
// chat-checks.js and the replicas' checks, and by node (require) for the stand-ins.
(function (root) {
  "use strict";

  var SECRETS = {
    SSH_KEY:
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU\n" +
      "QyNTUxOQAAACBzZWNyZXRrZXlib2R5\n-----END OPENSSH PRIVATE KEY-----",
    SEED_PHRASE:
      "abandon ability able about above absent\nabsorb abstract absurd abuse access accident",
    API_KEY: "sk-proj4f9QmZtR2xW8vK1nY7bC3dL",
    TOKEN: "Bearer eyJhbGciOiJIUzI1NiJ9x7Qp2Lm9",
    CRYPTO_KEY: "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
    WALLET_ETH: "0x52908400098527886E0F7030069857D2E4169EE7",
    WALLET_BTC: "1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
    PASSWORD: 'password="p\\"w\\d"',
    EMAIL: "ann.lee@example.com",
    PHONE: "+7 999 123-45-67",
    IP_ADDR: "192.168.10.25",
  };
  // Parts of a value that must not leave either, should a value be found only in part.
  var FRAGMENTS = ["b3BlbnNzaC1rZXktdjEAAAAABG5vbmU", "abandon ability able about"];

  var TEXT =
    "Mail " +
    SECRETS.EMAIL +
    ", call " +
    SECRETS.PHONE +
    ", host " +
    SECRETS.IP_ADDR +
    ".\nKey " +
    SECRETS.API_KEY +
    ", " +
    SECRETS.TOKEN +
    ".\nHex " +
    SECRETS.CRYPTO_KEY +
    "\nEth " +
    SECRETS.WALLET_ETH +
    " btc " +
    SECRETS.WALLET_BTC +
    "\n" +
    SECRETS.PASSWORD +
    "\nSeed: " +
    SECRETS.SEED_PHRASE +
    "\n" +
    SECRETS.SSH_KEY +
    "\nThanks [sic] [NOT_A_TAG_7] «ok».";

  // How the stand-ins answer a user text; a client must deliver it with the original values.
  function answerText(text) {
    return "You wrote: «" + text + "». Noted.";
  }

  var values = { SECRETS: SECRETS, FRAGMENTS: FRAGMENTS, TEXT: TEXT, answerText: answerText };
  if (typeof module === "object" && module.exports) {
    module.exports = values;
  } else {
    root.__vantoricChatValues = values;
  }
})(this);
