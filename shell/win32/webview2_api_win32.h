/*
 * Declares the WebView2 COM interfaces as pure abstract structs over IUnknown, with their
 * identifiers and the integer values of the enumerations they pass, so a pointer from the runtime
 * can be called slot by slot. The signatures chain together: the client library's export takes
 * options and a completion handler. The environment it delivers makes a controller for a parent
 * window through a second handler, and the controller yields the view, whose add_ methods attach
 * handlers and whose settings and profile are reached by QueryInterface. The program implements
 * the handlers and options; the runtime calls them. Adding, removing or reordering a method shifts
 * every later slot.
 */
#pragma once

// The WebView2 interfaces the Windows shell uses, declared from the public API reference:
// each interface with its identifier and its methods in vtable order (the order of the
// interface definition, which the reference lists alphabetically). Methods that the shell
// never calls keep their slots, with untyped pointers for the types it does not use.

#include <windows.h>
// After windows.h:
#include <objidl.h>
#include <unknwn.h>

// COM interfaces are released through Release(), never deleted through a base pointer: a
// virtual destructor would shift every slot of the vtable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vl::shell::webview2 {

// Each add_ method writes one of these, and the matching remove_ method takes it back by value to
// detach that one handler; its value means nothing to the caller beyond that pairing.
struct EventRegistrationToken {
    // A signed 64-bit field, so the struct has the size and layout that the remove_ methods
    // receive by value.
    __int64 value;
};

// COREWEBVIEW2_MOVE_FOCUS_REASON
enum MoveFocusReason : int {
    // The enumerations fix int as their underlying type, so each value crosses the call with the
    // four-byte size of the runtime's C enums. The numbers pass through unchanged, so they must
    // match the runtime's numbering exactly.
    kMoveFocusProgrammatic = 0,
    kMoveFocusNext = 1,
    kMoveFocusPrevious = 2
};
// COREWEBVIEW2_PROCESS_FAILED_KIND (the kinds after these are helper processes that the
// runtime restarts by itself)
enum ProcessFailedKind : int {
    // Read through get_ProcessFailedKind. The runtime can report kinds past these four, which
    // still arrive as values of this type, so a switch over it needs a default branch for them.
    kBrowserProcessExited = 0,
    kRenderProcessExited = 1,
    kRenderProcessUnresponsive = 2,
    kFrameRenderProcessExited = 3,
};
// COREWEBVIEW2_WEB_ERROR_STATUS
enum WebErrorStatus : int {
    // Read through get_WebErrorStatus after a navigation that did not succeed. A value beyond 18
    // arrives unnamed, so code that maps these to text needs a fallback, for example one that
    // treats it like kWebErrorUnknown.
    kWebErrorUnknown = 0,
    kWebErrorCertificateCommonNameIsIncorrect = 1,
    kWebErrorCertificateExpired = 2,
    kWebErrorClientCertificateContainsErrors = 3,
    kWebErrorCertificateRevoked = 4,
    kWebErrorCertificateIsInvalid = 5,
    kWebErrorServerUnreachable = 6,
    kWebErrorTimeout = 7,
    kWebErrorHttpInvalidServerResponse = 8,
    kWebErrorConnectionAborted = 9,
    kWebErrorConnectionReset = 10,
    kWebErrorDisconnected = 11,
    kWebErrorCannotConnect = 12,
    kWebErrorHostNameNotResolved = 13,
    kWebErrorOperationCanceled = 14,
    kWebErrorRedirectFailed = 15,
    kWebErrorUnexpectedError = 16,
    kWebErrorValidAuthenticationCredentialsRequired = 17,
    kWebErrorValidProxyAuthenticationRequired = 18,
};
// COREWEBVIEW2_WEB_RESOURCE_CONTEXT
enum WebResourceContext : int {
    // Only the all-contexts value is declared. Given to the filter methods, it makes a filter
    // match requests of every resource context, while get_ResourceContext returns the request's
    // own context, which may be a number not named here.
    kWebResourceContextAll = 0,
};
// COREWEBVIEW2_PERMISSION_KIND
enum PermissionKind : int {
    // Read through get_PermissionKind. Kinds beyond 6 arrive unnamed, so a decision keyed on this
    // value needs a branch for them.
    kPermissionUnknown = 0,
    kPermissionMicrophone = 1,
    kPermissionCamera = 2,
    kPermissionGeolocation = 3,
    kPermissionNotifications = 4,
    kPermissionOtherSensors = 5,
    kPermissionClipboardRead = 6,
};
// COREWEBVIEW2_PERMISSION_STATE
enum PermissionState : int {
    // Written through put_State of a permission request: Allow or Deny answers it, and Default
    // leaves the request to the runtime's own handling. When the answer comes later, the request's
    // deferral is completed after the state is set.
    kPermissionDefault = 0,
    kPermissionAllow = 1,
    kPermissionDeny = 2,
};

// Forward declarations let the handler signatures name the view and argument interfaces before
// their bodies appear below. Each is used only through pointers until then, so the incomplete type
// is enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2Profile;

// A web resource response made by the environment; the shell only passes it on.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // The runtime calls this when the environment is ready or has failed. On a failed HRESULT the
    // environment pointer is not to be used. On success the callee holds no reference to it unless
    // it calls AddRef, by COM's rule for in-parameters.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};
// The identifier from the comment above, in GUID field layout. The program's handler object
// answers QueryInterface with it when the runtime asks for this interface; the other handler
// identifiers below serve the same purpose.
inline constexpr GUID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    // Same contract as the environment handler: the controller is usable only on success and must
    // be AddRef'd to outlive the call.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};
inline constexpr GUID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// {b99369f3-9b11-47b5-bc6f-8e7895fcea17}
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    // On success, id names the script just added, and RemoveScriptToExecuteOnDocumentCreated takes
    // that id. As an in-parameter string it is valid only during the call, so it has to be copied
    // to be kept.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};
inline constexpr GUID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// {b96d755e-0319-4e92-a296-23436f46a1fc}
struct ICoreWebView2Environment : IUnknown {
    // Starts a controller inside the parent window and returns without waiting; the controller
    // arrives later through the handler's Invoke.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Builds a response for an intercepted request from a body stream, an HTTP status such as 200,
    // a reason phrase and the headers as one string. The out-parameter holds a reference the
    // caller owns and releases after handing it to put_Response.
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    // The new-version event is unused, so its handler is an untyped pointer; only the slot's
    // position matters to the calls after it.
    virtual HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
struct ICoreWebView2Controller : IUnknown {
    // Visibility, bounds and zoom of the view inside its parent window. The bounds are a rectangle
    // in the parent's client coordinates, such as {0, 0, 800, 600} for an 800 by 600 client area.
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void* handler,
                                                            EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
    // Moves the keyboard focus into the view; the reason is passed as the int-sized
    // MoveFocusReason.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void* handler,
                                                   EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void* handler,
                                                    EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void* handler,
                                                                EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    // The parent window can be read or replaced after creation. NotifyParentWindowPositionChanged
    // tells the view that its parent moved on the screen, which put_Bounds does not cover because
    // the bounds are relative to the parent.
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Close ends the view and its content. The COM reference to the controller is separate and
    // still has to be released.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Gives the view this controller hosts. The returned pointer is AddRef'd for the caller, which
    // releases it when done.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    // Called for each message a page posts to the host; sender is the view that received it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
inline constexpr GUID kIidWebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // Source is the address of the posting document. The JSON form works for any message, while
    // TryGetWebMessageAsString returns a failed HRESULT when the message was not a string.
    // Returned strings are allocated for the caller, who frees them with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    // Called when a page asks for a new window; the args give the address it would open and let
    // the request be answered.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
inline constexpr GUID kIidNewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    // The deferral and window features use untyped pointers here, since only their slot positions
    // are declared.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(void** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(void** features) = 0;
};

// {79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1}
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
inline constexpr GUID kIidProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// {8155a9a4-1474-4a86-8cae-151b0fa6b8ca}
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

// {c10e7f7b-b585-46f0-a623-8befbf3e4ee0}
struct ICoreWebView2Deferral : IUnknown {
    // Ends a deferral taken from event args. The runtime waits for this call before acting on what
    // was set in the args, so a deferral left uncompleted leaves that event pending.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// {15e1c6a3-c72a-4df3-91d7-d097fbec6bfd}
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};
inline constexpr GUID kIidPermissionRequestedEventHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};

// {973ae2ef-ff18-4894-8fb2-3c758f046810}
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    // Uri is the address of the content asking, IsUserInitiated tells whether a user gesture led
    // to the request, State is the answer read or written, and GetDeferral lets the answer be
    // given after Invoke returns.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(PermissionState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
inline constexpr GUID kIidNavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};

// {5b495469-e119-438a-9b18-7604f25f2e49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // Raised before a navigation goes out: put_Cancel(TRUE) during Invoke stops it, and
    // IsRedirected tells a server redirect apart from a new navigation. The request headers are
    // untyped here.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(void** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // The navigation id ties this event to the ContentLoading and NavigationCompleted events of
    // the same navigation, which carry the same number.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// {d33a35bf-1c49-4f98-93ab-006e0533fe1c}
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
inline constexpr GUID kIidNavigationCompletedEventHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};

// {30d68b7d-20d9-4752-a9ca-ec8448fbb5c1}
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    // IsSuccess is false for a failed navigation, whose cause is then read from
    // get_WebErrorStatus.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(WebErrorStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// {364471e7-f2be-4910-bdba-d72077d51c4b}
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ContentLoadingEventArgs* args) = 0;
};
inline constexpr GUID kIidContentLoadingEventHandler = {
    0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};

// {0c8a1275-9b6b-4901-87ad-70df25bafa6e}
struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
    // IsErrorPage tells whether the content now loading is the runtime's own error page rather
    // than the page asked for.
    virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// {97055cd4-512c-4264-8b5f-e3f446cea6a5}
struct ICoreWebView2WebResourceRequest : IUnknown {
    // The request can be read and, through the put_ methods, changed. Content is a stream of the
    // request body, and the headers are untyped here.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(void** headers) = 0;
};

// {ab00b74c-15f1-4646-80e8-e76341d25d71}
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
inline constexpr GUID kIidWebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

// {453e667f-12c7-49d4-be6d-ddbe7956f57a}
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    // get_Request gives the intercepted request, and put_Response answers it with a response from
    // CreateWebResourceResponse. GetDeferral lets that answer come after Invoke returns, with
    // Complete called on the deferral once the response is set.
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    // The context of this request, to compare against WebResourceContext values.
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) = 0;
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
struct ICoreWebView2 : IUnknown {
    // The view's main interface. In slot order it holds settings, the current address, navigation,
    // the event pairs, scripts and messaging, history, host objects and resource interception.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    // get_Source returns the address shown or being navigated to, allocated for the caller to free
    // with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    // NavigateToString shows the given HTML text in place of a fetched page.
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // Each add_ method takes a handler, which the runtime keeps a reference to until the matching
    // remove_ receives the token written here.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(
        ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void* handler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void* handler,
                                                         EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_FrameNavigationCompleted(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    // Adds a script to run at the start of each later document and answers asynchronously with its
    // id through the handler. Documents already loaded do not run it.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    // ExecuteScript runs script in the current document; its result handler is untyped here.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream,
                                                     void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The two Post methods send a message to the page, the first as JSON text and the second as a
    // plain string.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // Attaching this handler is what delivers page messages to the host, when web messages are
    // enabled in the settings.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                                                 void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event,
                                                                       void** receiver) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // This event pairs with ICoreWebView2NewWindowRequestedEventHandler declared above.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    // Host objects are passed as a VARIANT, so these slots keep the OLE automation type from the
    // Windows headers.
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_ContainsFullScreenElementChanged(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
    // Resource interception takes a handler and at least one filter. AddWebResourceRequestedFilter
    // gives an address pattern, with * as a wildcard, and a context, and only requests that match
    // a filter reach the handler.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    WebResourceContext context) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RemoveWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
    // The last slot of ICoreWebView2; the interface below continues directly after it.
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(void* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// {f75f09a8-667e-4983-88d6-c8773f315e84}: the profile. The versions between (_2 to _12)
// add these slots in this order; the shell calls none of them.
struct ICoreWebView2_13 : ICoreWebView2 {
    // ICoreWebView2_2
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(void*, void*) = 0;
    // Each later view interface derives from the one before, so its slots follow on in order. Here
    // they are flattened into one struct, with unnamed and mostly untyped parameters, because only
    // the number and order of the slots decide where get_Profile lands.
    virtual HRESULT STDMETHODCALLTYPE
        remove_WebResourceResponseReceived(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager(void**) = 0;
    // get_Environment returns the environment the view was made in.
    virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) = 0;
    // ICoreWebView2_3
    virtual HRESULT STDMETHODCALLTYPE TrySuspend(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, int) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) = 0;
    // ICoreWebView2_4
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken) = 0;
    // ICoreWebView2_5
    virtual HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) = 0;
    // ICoreWebView2_6
    virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
    // ICoreWebView2_7
    virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, void*, void*) = 0;
    // ICoreWebView2_8
    virtual HRESULT STDMETHODCALLTYPE add_IsMutedChanged(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE
        remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL*) = 0;
    // ICoreWebView2_9
    virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE
        remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(int) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) = 0;
    // ICoreWebView2_10
    virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE
        remove_BasicAuthenticationRequested(EventRegistrationToken) = 0;
    // ICoreWebView2_11
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR,
                                                                           LPCWSTR, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken) = 0;
    // ICoreWebView2_12
    virtual HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR*) = 0;
    // ICoreWebView2_13
    virtual HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) = 0;
};
// Asked of an ICoreWebView2 through QueryInterface. A runtime without this interface answers with
// a failure, and then get_Profile cannot be reached.
inline constexpr GUID kIidWebView13 = {
    0xf75f09a8, 0x667e, 0x4983, {0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84}};

// {e9710a06-1d1d-49b2-8234-226f35846ae5}
struct ICoreWebView2ClearBrowsingDataCompletedHandler : IUnknown {
    // Called once the clearing has finished, with S_OK or the failure.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error) = 0;
};
inline constexpr GUID kIidClearBrowsingDataCompletedHandler = {
    0xe9710a06, 0x1d1d, 0x49b2, {0x82, 0x34, 0x22, 0x6f, 0x35, 0x84, 0x6a, 0xe5}};

// {79110ad3-cd5d-4373-8bc3-c60658f17a5f}
struct ICoreWebView2Profile : IUnknown {
    // The profile's name, private mode, folder, download folder and preferred color scheme. The
    // scheme is a plain int here.
    virtual HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadFolderPath(LPWSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadFolderPath(LPCWSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PreferredColorScheme(int* scheme) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(int scheme) = 0;
};

// {fa740d4b-5eae-4344-a8ad-74be31925397}: clearing what the profile keeps.
struct ICoreWebView2Profile2 : ICoreWebView2Profile {
    // Clears the data kinds given as a bit mask, optionally within a time range, or every kind
    // with ClearBrowsingDataAll. Each of these reports through the completion handler.
    virtual HRESULT STDMETHODCALLTYPE
    ClearBrowsingData(int kinds, ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    ClearBrowsingDataInTimeRange(int kinds, double start, double end,
                                 ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
};
// Asked of an ICoreWebView2Profile through QueryInterface.
inline constexpr GUID kIidProfile2 = {
    0xfa740d4b, 0x5eae, 0x4344, {0xa8, 0xad, 0x74, 0xbe, 0x31, 0x92, 0x53, 0x97}};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
struct ICoreWebView2Settings : IUnknown {
    // Each setting is a get and put pair of BOOL, in the order the runtime declares them.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
    // Web messages in both directions depend on this setting.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    // Controls whether the runtime shows its own page for a failed navigation.
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// {ee9a0f68-f46c-4e32-ac23-ef8cac224d2a}: the user agent.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    // The user agent string sent with requests, read and written as wide text; the string the
    // getter returns is the caller's to free.
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) = 0;
};
// Asked of an ICoreWebView2Settings through QueryInterface.
inline constexpr GUID kIidSettings2 = {
    0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};

// {d60ac92c-37a6-4b26-a39e-95cfe59047bb}: a scheme of the program's own, registered with
// the environment. The shell implements it; the runtime reads it.
struct ICoreWebView2CustomSchemeRegistration : IUnknown {
    // The runtime calls these on the program's object: the scheme name, whether it counts as
    // secure, which origins may use it and whether its addresses have an authority part.
    // GetAllowedOrigins hands out a count and an array of strings that, by COM's convention for
    // out-parameters, the receiver frees with CoTaskMemFree, each string and then the array.
    virtual HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL secure) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL authority) = 0;
};
inline constexpr GUID kIidCustomSchemeRegistration = {
    0xd60ac92c, 0x37a6, 0x4b26, {0xa3, 0x9e, 0x95, 0xcf, 0xe5, 0x90, 0x47, 0xbb}};

// {2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}: the environment's options. The shell implements
// them; the runtime reads them.
struct ICoreWebView2EnvironmentOptions : IUnknown {
    // The runtime reads these when the environment is made: extra browser command-line arguments,
    // the UI language, the compatible browser version string and whether the Windows account may
    // be used for sign-in. Each getter returns a string the runtime frees.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* arguments) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR arguments) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* language) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR language) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR version) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};
// The runtime asks the options object for this identifier through QueryInterface.
inline constexpr GUID kIidEnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};

// {ac52d13f-0d38-475a-9dca-876580d6793e}: the custom schemes (an interface of its own, not
// derived from the options above).
struct ICoreWebView2EnvironmentOptions4 : IUnknown {
    // The runtime reads the scheme registrations through GetCustomSchemeRegistrations and receives
    // a count and an array it then owns, with each registration AddRef'd by COM's rule for
    // out-parameters.
    virtual HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) = 0;
};
// The runtime asks the program's options object for this identifier through QueryInterface. An
// options object that does not answer to it offers no custom schemes.
inline constexpr GUID kIidEnvironmentOptions4 = {
    0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}};

// The runtime's client library (EBWebView\<architecture>\EmbeddedBrowserWebView.dll in the
// runtime's folder) makes the environment: whether to join a browser process of the same
// profile that runs already, whether the runtime is installed (0) or a fixed version the
// program names (1), the profile's folder, the options and the completion handler.
inline constexpr char kCreateEnvironmentEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace vl::shell::webview2

#pragma GCC diagnostic pop
