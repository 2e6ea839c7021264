// The request guard's form submissions: a form the page lets the browser submit (a submit
// button, Enter in a field, requestSubmit(), form.submit()) goes with the session's values
// replaced in its address and its fields, or not at all. Pasted into privacy-core.js at build
// time.

function submitterAttribute(form, submitter, name, property) {
  return submitter && submitter.hasAttribute("form" + name)
    ? submitter["form" + property]
    : form[property];
}

// What the browser would send: the form's fields, the submitter's own, where and how.
function formSubmission(g, form, submitter) {
  var data;
  try {
    data = submitter ? new g.FormData(form, submitter) : new g.FormData(form);
  } catch (err) {
    data = new g.FormData(form);
  }
  if (submitter && submitter.name && !data.has(submitter.name)) {
    data.append(submitter.name, submitter.value);
  }
  return {
    data: data,
    action: resolveUrl(g, submitterAttribute(form, submitter, "action", "action") || g.base()),
    method: String(submitterAttribute(form, submitter, "method", "method")).toLowerCase(),
    enctype: submitterAttribute(form, submitter, "enctype", "enctype"),
    target: submitterAttribute(form, submitter, "target", "target"),
  };
}

function guardForms(g, hub) {
  var win = g.win;
  var Form = win.HTMLFormElement;
  if (!Form) {
    return;
  }
  var submit = Form.prototype.submit;
  var preventDefault = win.Event.prototype.preventDefault;
  var taken = new WeakSet(); // submit events the guard took from the browser
  var cancelled = new WeakSet(); // ... that a later listener of the page cancelled too

  win.Event.prototype.preventDefault = function () {
    if (taken.has(this)) {
      cancelled.add(this);
    }
    return preventDefault.apply(this, arguments);
  };
  var returnValue = Object.getOwnPropertyDescriptor(win.Event.prototype, "returnValue");
  if (returnValue && returnValue.set) {
    Object.defineProperty(win.Event.prototype, "returnValue", {
      configurable: true,
      enumerable: returnValue.enumerable,
      get: returnValue.get,
      set: function (value) {
        if (taken.has(this) && !value) {
          cancelled.add(this);
        }
        return returnValue.set.call(this, value);
      },
    });
  }

  // Submits a copy of the form with the protected fields, out of sight.
  function post(form, submission, action, data) {
    var doc = form.ownerDocument;
    var copy = doc.createElement("form");
    copy.setAttribute("method", submission.method);
    copy.setAttribute("action", action);
    copy.setAttribute("enctype", submission.enctype);
    if (submission.target) {
      copy.setAttribute("target", submission.target);
    }
    copy.acceptCharset = form.acceptCharset;
    copy.noValidate = true;
    copy.style.display = "none";
    Array.from(data).forEach(function (entry) {
      var field;
      if (typeof entry[1] === "string") {
        field = doc.createElement("textarea");
        field.value = entry[1];
      } else {
        field = doc.createElement("input");
        field.type = "file";
        if (g.win.DataTransfer) {
          var files = new g.win.DataTransfer();
          files.items.add(entry[1]);
          field.files = files.files;
        }
      }
      field.name = entry[0];
      copy.appendChild(field);
    });
    (doc.body || doc.documentElement).appendChild(copy);
    submit.call(copy);
    copy.remove();
  }

  // Sends a submission once the entered text is scanned: a copy when anything changed, the
  // form itself when not.
  function send(form, submission, road) {
    var record = newRecord(road);
    record.address = addressOf(submission.action);
    var clear = hub.isException(record.address);
    hub
      .flush()
      .then(function () {
        if (clear) {
          record.clear = true;
          return { action: submission.action, data: submission.data };
        }
        var action = protectString(hub, submission.action, record, "address");
        record.address = addressOf(action);
        return protectBody(g, hub, submission.data, record).then(function (data) {
          return { action: action, data: data };
        });
      })
      .then(
        function (safe) {
          hub.report(record);
          post(form, submission, safe.action, safe.data);
        },
        function (err) {
          stopped(hub, record, err);
        },
      );
  }

  // True when the submission can go as it is now: nothing waits to be scanned and nothing
  // would change.
  function goesAsItIs(submission) {
    if (hub.pending()) {
      return false;
    }
    var record = newRecord("form");
    try {
      return (
        hub.isException(addressOf(submission.action)) ||
        (protectString(hub, submission.action, record, "address") === submission.action &&
          protectBodySync(g, hub, submission.data, record) === submission.data)
      );
    } catch (err) {
      return false;
    }
  }

  // Listening on the window as the events bubble: the page's own handlers on the form and
  // the document have run, and one that cancelled the submission keeps it.
  win.addEventListener("submit", function (event) {
    var form = event.target;
    if (!hub.active || event.defaultPrevented || !(form instanceof Form)) {
      return;
    }
    var submitter = event.submitter || null;
    var submission = formSubmission(g, form, submitter);
    if (submission.method === "dialog" || goesAsItIs(submission)) {
      return;
    }
    taken.add(event);
    preventDefault.call(event);
    setTimeout(function () {
      if (!cancelled.has(event)) {
        send(form, submission, "form");
      }
    }, 0);
  });

  Form.prototype.submit = function () {
    if (!hub.active) {
      return submit.apply(this, arguments);
    }
    var submission = formSubmission(g, this, null);
    if (submission.method === "dialog" || goesAsItIs(submission)) {
      return submit.apply(this, arguments);
    }
    send(this, submission, "form.submit()");
    return undefined;
  };
}
