// The page shown in place of one whose process ended again soon after it was loaded again:
// its texts in the user's language, and a button that loads the page's address again.
(function () {
  "use strict";

  // @include page-texts.js

  document.documentElement.lang = PAGE_TEXTS.language;
  document.getElementById("zeb-ended-title").textContent = tr("This page stopped working");
  document.getElementById("zeb-ended-text").textContent = tr("It ended unexpectedly twice within a minute, so it was not loaded again on its own.");
  var reload = document.getElementById("reload");
  reload.textContent = tr("Reload");
  reload.addEventListener("click", function () {
    location.reload();
  });
})();
