// The privacy overlay as the shell runs it at the end of the AI web application's top-frame
// documents: on any other origin it does nothing. The program fills in the AI origin.
if (window.location.origin === "@aiOrigin@") {
// @include privacy-overlay.js
}
