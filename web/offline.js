// The offline page: why the AI web application could not be reached (from the page's query,
// where the shell put the address and the reason), in the user's language, and a button that
// loads the address again.
(function () {
  "use strict";

  // @include page-texts.js

  var REASONS = {
    dns: tr("Its name could not be found. Check that you are connected to the internet and that the address is spelled right."),
    refused: tr("Its server refused the connection: it may be down, or not accepting connections at this address."),
    unreachable: tr("There is no network route to it: you seem to be offline."),
    timeout: tr("Its server took too long to answer."),
    certificate: tr("Its server's certificate could not be verified, so the connection would not be private. The page was not loaded."),
    other: tr("The page could not be loaded."),
  };

  document.documentElement.lang = PAGE_TEXTS.language;
  document.getElementById("zeb-title").textContent = tr("The AI web application cannot be reached");
  document.getElementById("zeb-sub").textContent = "// " + tr("no connection");
  document.getElementById("zeb-auto").textContent = tr("It is tried again by itself when the network comes back.");

  var params = new URLSearchParams(window.location.search);
  var address = null;
  try {
    var url = new URL(params.get("address") || "");
    address = url.protocol === "https:" ? url.href : null;
  } catch (e) {
    address = null;
  }
  var reason = params.get("reason");
  document.getElementById("zeb-address").textContent = address || "";
  document.getElementById("zeb-reason").textContent =
    Object.prototype.hasOwnProperty.call(REASONS, reason) ? REASONS[reason] : REASONS.other;

  var retry = document.getElementById("zeb-retry");
  retry.textContent = tr("Try again");
  retry.disabled = !address;
  retry.addEventListener("click", function () {
    if (address) {
      window.location.replace(address);
    }
  });
})();
