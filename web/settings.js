// The settings page, and the first-run page (the same page with the query "?first"): which
// AI web application the window shows, whether the privacy switch is added to it, and, in
// the settings, privacy mode at start, the user's own terms and patterns, the addresses that
// get the text in clear and forgetting the protected values. The shell checks and writes the
// choice (get_settings, save_settings) and then takes the window there.
(function () {
  "use strict";

  // @include page-texts.js

  var API_OBJECT = "@apiObject@";
  var API_CORE = "@apiCore@";
  var API_INVOKE = "@apiInvoke@";

  // Widely used chat web applications; any other https origin can be given under "Other…".
  var APPS = [
    { name: "ChatGPT", origin: "https://chatgpt.com" },
    { name: "Claude", origin: "https://claude.ai" },
    { name: "Gemini", origin: "https://gemini.google.com" },
    { name: "Microsoft Copilot", origin: "https://copilot.microsoft.com" },
    { name: "Le Chat (Mistral AI)", origin: "https://chat.mistral.ai" },
    { name: "DeepSeek", origin: "https://chat.deepseek.com" },
    { name: "Perplexity", origin: "https://www.perplexity.ai" },
  ];
  var OTHER = "other";

  var firstRun = /(^\?|&)first(&|$)/.test(window.location.search);
  var byId = function (id) {
    return document.getElementById(id);
  };

  function invoke(cmd, args) {
    var api = window[API_OBJECT];
    var core = api && api[API_CORE];
    if (!core || typeof core[API_INVOKE] !== "function") {
      return Promise.reject(new Error(tr("This page works only inside the program.")));
    }
    return core[API_INVOKE](cmd, args || {});
  }

  document.documentElement.lang = PAGE_TEXTS.language;
  byId("zeb-title").textContent = firstRun ? tr("Which AI web application should open?") : tr("Settings");
  byId("zeb-sub").textContent = firstRun
    ? "// " + tr("asked once: the tray's Settings… changes it later")
    : "// " + tr("changes take effect at once");
  byId("zeb-app-heading").textContent = tr("AI web application");
  byId("zeb-inject-label").textContent = tr("Add the privacy switch to its pages");
  byId("zeb-privacy-start-label").textContent = tr("Privacy mode on when the program starts");
  byId("zeb-terms-heading").textContent = tr("Your own sensitive terms");
  byId("zeb-terms-hint").textContent = tr("Words and phrases to hide like the built-in values, each with a category for its tag (TERM when left empty).");
  byId("zeb-add-term").textContent = "+ " + tr("Add a term");
  byId("zeb-patterns-heading").textContent = tr("Your own patterns");
  byId("zeb-patterns-hint").textContent = tr("Regular expressions to hide, each with the category of its tag.");
  byId("zeb-add-pattern").textContent = "+ " + tr("Add a pattern");
  byId("zeb-clear-heading").textContent = tr("Addresses that get the text in clear");
  byId("zeb-clear-hint").textContent = tr("Requests of the chosen AI web application to these addresses go out as the page wrote them, even with privacy mode on.");
  byId("zeb-add-clear").textContent = "+ " + tr("Add an address");
  byId("zeb-values-heading").textContent = tr("Protected values");
  byId("zeb-forget").textContent = tr("Forget protected values");
  byId("zeb-save").textContent = firstRun ? tr("Continue") : tr("Save");
  byId("zeb-more").hidden = firstRun;

  var apps = byId("zeb-apps");
  var other = byId("zeb-other");
  other.setAttribute("aria-label", tr("Address of another AI web application"));
  var inject = byId("zeb-inject");
  var injectTouched = false;
  var buildOrigin = "";

  function addChoice(value, name, origin) {
    var radio = document.createElement("input");
    radio.type = "radio";
    radio.name = "zeb-app";
    radio.value = value;
    var label = document.createElement("label");
    label.className = "zeb-app";
    label.appendChild(radio);
    label.appendChild(document.createTextNode(name));
    if (origin) {
      var small = document.createElement("small");
      small.textContent = origin;
      label.appendChild(small);
    }
    apps.appendChild(label);
    radio.addEventListener("change", chosenChanged);
    return radio;
  }

  function chosenRadio() {
    return apps.querySelector("input[name=zeb-app]:checked");
  }

  function chosenOrigin() {
    var radio = chosenRadio();
    if (!radio) {
      return "";
    }
    return radio.value === OTHER ? other.value.trim() : radio.value;
  }

  // The privacy switch is offered by default for an application other than the build's own.
  function chosenChanged() {
    var radio = chosenRadio();
    other.hidden = !radio || radio.value !== OTHER;
    if (!other.hidden) {
      other.focus();
    }
    if (firstRun && !injectTouched && radio) {
      inject.checked = radio.value === OTHER || radio.value !== buildOrigin;
    }
    byId("zeb-save").disabled = !radio;
    byId("zeb-ai_origin-error").textContent = "";
    showClearAddresses();
  }
  inject.addEventListener("change", function () {
    injectTouched = true;
  });
  other.addEventListener("input", function () {
    byId("zeb-ai_origin-error").textContent = "";
  });
  other.addEventListener("change", showClearAddresses);

  function addRow(list, first, second, placeholders) {
    var row = document.createElement("div");
    row.className = "zeb-row";
    var a = document.createElement("input");
    var b = document.createElement("input");
    [a, b].forEach(function (input, i) {
      input.type = "text";
      input.spellcheck = false;
      input.placeholder = placeholders[i];
      row.appendChild(input);
    });
    a.value = first || "";
    b.value = second || "";
    (list.id === "zeb-terms" ? b : a).className = "zeb-category";
    addRemoveButton(row);
    list.appendChild(row);
    return row;
  }

  function addRemoveButton(row) {
    var remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "×";
    remove.title = tr("Remove");
    remove.addEventListener("click", function () {
      row.remove();
    });
    row.appendChild(remove);
  }

  // The addresses in clear of each AI web application, as the program keeps them, and the
  // application whose list the page shows: the chosen one. Changes to a list are kept while
  // another application is chosen, and the chosen one's list is saved.
  var clearLists = {};
  var clearShownFor = null;

  function originKey(origin) {
    return origin.trim().replace(/\/+$/, "").toLowerCase();
  }

  function addAddressRow(address) {
    var row = document.createElement("div");
    row.className = "zeb-row";
    var input = document.createElement("input");
    input.type = "text";
    input.spellcheck = false;
    input.placeholder = "https://api.example.com/v1/path";
    input.setAttribute("aria-label", tr("Address that gets the text in clear"));
    input.value = address || "";
    row.appendChild(input);
    addRemoveButton(row);
    byId("zeb-clear").appendChild(row);
    return row;
  }

  function clearRows() {
    return Array.prototype.map.call(byId("zeb-clear").querySelectorAll("input"), function (input) {
      return input.value;
    });
  }

  function showClearAddresses() {
    var key = originKey(chosenOrigin());
    if (firstRun || key === clearShownFor) {
      return;
    }
    if (clearShownFor !== null) {
      clearLists[clearShownFor] = clearRows();
    }
    clearShownFor = key;
    byId("zeb-clear").textContent = "";
    (clearLists[key] || []).forEach(function (address) {
      addAddressRow(address);
    });
    byId("zeb-send_in_clear-error").textContent = "";
  }
  byId("zeb-add-clear").addEventListener("click", function () {
    addAddressRow("").firstChild.focus();
  });
  var termPlaceholders = ["TERM", "TERM"];
  termPlaceholders[0] = tr("term, e.g. Acme Corp");
  var patternPlaceholders = ["CATEGORY", ""];
  patternPlaceholders[1] = tr("pattern: a regular expression");
  byId("zeb-add-term").addEventListener("click", function () {
    addRow(byId("zeb-terms"), "", "", termPlaceholders).firstChild.focus();
  });
  byId("zeb-add-pattern").addEventListener("click", function () {
    addRow(byId("zeb-patterns"), "", "", patternPlaceholders).firstChild.focus();
  });

  function rows(id) {
    return Array.prototype.map.call(byId(id).children, function (row) {
      var inputs = row.querySelectorAll("input");
      return [inputs[0].value, inputs[1].value];
    });
  }

  function collect() {
    var choice = { ai_origin: chosenOrigin(), inject_overlay: inject.checked };
    if (!firstRun) {
      choice.privacy_at_start = byId("zeb-privacy-start").checked;
      choice.private_terms = rows("zeb-terms")
        .filter(function (r) {
          return r[0].trim() !== "";
        })
        .map(function (r) {
          return r[1].trim() ? { term: r[0], category: r[1].trim() } : r[0];
        });
      choice.private_patterns = rows("zeb-patterns")
        .filter(function (r) {
          return r[0].trim() !== "" || r[1] !== "";
        })
        .map(function (r) {
          return { category: r[0].trim(), pattern: r[1] };
        });
      choice.send_in_clear = clearRows()
        .map(function (address) {
          return address.trim();
        })
        .filter(function (address) {
          return address !== "";
        });
    }
    return choice;
  }

  function showError(field, text) {
    var place = byId("zeb-" + field + "-error") || byId("zeb-save-error");
    place.textContent = text;
  }

  byId("zeb-save").addEventListener("click", function () {
    Array.prototype.forEach.call(document.querySelectorAll(".zeb-error"), function (p) {
      p.textContent = "";
    });
    var save = byId("zeb-save");
    var radio = chosenRadio();
    if (radio && radio.value === OTHER && other.value.trim() === "") {
      showError("ai_origin", tr("Enter the address of the AI web application, such as https://chat.example.com."));
      other.focus();
      return;
    }
    save.disabled = true;
    invoke("save_settings", collect()).then(
      function (answer) {
        if (!answer || !answer.saved) {
          save.disabled = false;
          showError(answer ? answer.field : "", answer ? answer.error : "");
        }
      },
      function (err) {
        save.disabled = false;
        showError("", String((err && err.message) || err));
      },
    );
  });

  byId("zeb-forget").addEventListener("click", function () {
    invoke("forget_values", {}).then(function () {
      byId("zeb-forget-done").textContent = tr("Forgotten.");
    });
  });

  invoke("get_settings", {}).then(
    function (current) {
      buildOrigin = current.build_origin;
      var listed = APPS.some(function (app) {
        return app.origin === buildOrigin;
      });
      var radios = [];
      if (!listed) {
        radios.push(addChoice(buildOrigin, tr("This build's application"), buildOrigin));
      }
      APPS.forEach(function (app) {
        radios.push(addChoice(app.origin, app.name, app.origin));
      });
      var otherRadio = addChoice(OTHER, tr("Other…"), "");
      if (!firstRun) {
        var match = radios.filter(function (r) {
          return r.value === current.ai_origin;
        })[0];
        if (match) {
          match.checked = true;
        } else {
          otherRadio.checked = true;
          other.value = current.ai_origin;
        }
        inject.checked = current.inject_overlay;
        byId("zeb-privacy-start").checked = current.privacy_at_start;
        current.private_terms.forEach(function (item) {
          var text = typeof item === "string" ? item : item.term;
          var category = typeof item === "string" ? "" : item.category;
          addRow(byId("zeb-terms"), text, category, termPlaceholders);
        });
        current.private_patterns.forEach(function (item) {
          addRow(byId("zeb-patterns"), item.category, item.pattern, patternPlaceholders);
        });
        Object.keys(current.send_in_clear || {}).forEach(function (origin) {
          clearLists[originKey(origin)] = current.send_in_clear[origin];
        });
      }
      chosenChanged();
    },
    function (err) {
      showError("", String((err && err.message) || err));
    },
  );
})();
