#pragma once

// The web view of the Windows shell: what shell_win32.cpp asks of a web engine, and the
// WebView2 engine that answers it (webview2_win32.cpp).

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace vl::shell::engine {

// The web view inside one window. Lives on the UI thread.
class WebContent {
  public:
    virtual ~WebContent() = default;
    // The window's client area changed size.
    virtual void resize(const RECT& bounds) = 0;
    // The window moved on the screen (the web view's pop-ups follow it).
    virtual void moved() = 0;
    virtual void run_script(std::string script) = 0;
    // The window came to the front: the web view takes the keyboard.
    virtual void focus() = 0;
    // Loads the page again.
    virtual void reload() = 0;
    // Loads an address.
    virtual void load(std::string url) = 0;
    // Replaces the scripts of the window's documents from the next document on.
    virtual void set_document_scripts(std::vector<std::string> at_start,
                                      std::vector<std::string> in_frames,
                                      std::vector<std::string> at_end) = 0;
    // The address of the page shown (or being loaded).
    virtual std::string url() const = 0;
    // Shows `html` in place of the page; a reload from it loads the page's address again.
    virtual void show_error_page(std::string html) = 0;
};

class WebEngine {
  public:
    virtual ~WebEngine() = default;
    // Starts a web view in the window with the options (the engine's environment first, on
    // the first window); it appears when the engine is ready (asynchronously, on the UI
    // thread's message loop). An error is returned as text.
    virtual std::unique_ptr<WebContent> create(HWND window, const WindowOptions& options,
                                               std::string& error) = 0;
    // Deletes what the web views keep of the sites they showed; `done` is called on the UI
    // thread's loop with the error, if any.
    virtual void clear_browsing_data(std::function<void(std::optional<std::string>)> done) = 0;
};

// What the engine needs of the shell: the shell itself for its handlers, its options and a
// way onto the UI thread (whose tasks run inside the shell's barrier for exceptions).
struct EngineHost {
    Shell* shell = nullptr;
    const ShellOptions* options = nullptr;
    std::function<void(std::function<void()>)> post;
};

// The WebView2 engine, when its runtime is installed: the runtime is found and its client
// library loaded here, the environment made with the first window. Otherwise null with the
// reason.
std::unique_ptr<WebEngine> create_webview2_engine(EngineHost host, std::string& error);

}  // namespace vl::shell::engine
