// The request guard's whole code as one function, so that a worker's starter script can
// carry it (see guard-workers.js): guardCore() gives what the including script needs.
// Pasted in at build time by the scripts that run the guard.
function guardCore() {
  "use strict";

// @include privacy-core.js

  return { createGuard: createGuard, startWorker: startWorker };
}
