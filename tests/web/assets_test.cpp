#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "base/translation.h"
#include "model/runtime.h"
#include "vantoric/web/assets.h"
#include "vantoric/web/shell_globals.h"

namespace vl::web {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string read_script(const std::string& name) {
    return read_file(std::string(VANTORIC_WEB_SCRIPT_DIR) + "/" + name);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

TEST(WebAssets, StartPageIsTheEmptyDocument) {
    // The 43-byte document: the empty page and a CR LF line end.
    EXPECT_EQ(index_html(), "<!DOCTYPE html><html><body></body></html>\r\n");
    EXPECT_EQ(index_html().size(), 43u);
}

TEST(WebAssets, LookupByExactPath) {
    struct Case {
        std::string_view path;
        std::string_view served_as;  // empty: not found
        std::string_view mime_type;
    };
    const Case cases[] = {
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/privacy-overlay.js", "/privacy-overlay.js", "text/javascript; charset=utf-8"},
        {"/offline.html", "/offline.html", "text/html; charset=utf-8"},
        {"/offline.html?address=x", "", ""},
        {"/page-bridge.js", "", ""},  // injected, never served
        {"/privacy-guard.js", "", ""},
        {"/privacy-core.js", "", ""},
        {"", "", ""},
        {"index.html", "", ""},
        {"/INDEX.HTML", "", ""},
        {"/index.html?x=1", "", ""},
        {"/privacy-overlay.js/", "", ""},
        {"//index.html", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        const auto asset = find_asset(c.path);
        if (c.served_as.empty()) {
            EXPECT_FALSE(asset.has_value());
            continue;
        }
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->path, c.served_as);
        EXPECT_EQ(asset->mime_type, c.mime_type);
        if (c.served_as != "/index.html") {
            // Its texts are filled in (see PagesAreServedInTheUsersLanguage).
            EXPECT_TRUE(contains(asset->content, "\\\"texts\\\":{"));
            EXPECT_FALSE(contains(asset->content, "@texts@"));
        } else {
            EXPECT_EQ(asset->content.data(), index_html().data());
        }
    }
}

// The browser tests load the scripts from the build's script folder: what they test must be
// byte for byte what the program holds.
TEST(WebAssets, ProgramHoldsTheTestedBytes) {
    EXPECT_EQ(page_bridge_script(), read_script("page-bridge.js"));
    EXPECT_EQ(privacy_guard_template(), read_script("privacy-guard.js"));
    EXPECT_EQ(privacy_overlay_js(), read_script("privacy-overlay.js"));
    EXPECT_EQ(index_html(), read_script("index.html"));
    EXPECT_EQ(offline_html(), read_script("offline.html"));
    EXPECT_EQ(page_ended_html(), read_script("page-ended.html"));
    EXPECT_EQ(link_opener_script(), read_script("link-opener.js"));
}

// Blanks are filled as string literals' bodies; a blank left over, or a name without a blank,
// is a fault of the program, not something to run.
TEST(WebAssets, RuntimeBlanksAreFilledOnlyAsStringLiterals) {
    EXPECT_EQ(fill_blanks("a('@token@', \"@token@\")", {{"token", "x'y\"z\\\n"}}),
              "a('x\\'y\\\"z\\\\\\u000a', \"x\\'y\\\"z\\\\\\u000a\")");
    EXPECT_THROW(fill_blanks("a('@token@')", {{"channel", "c"}}), FatalError);
    EXPECT_THROW(fill_blanks("a('@token@', '@channel@')", {{"channel", "c"}}), FatalError);
    const std::string shell = shell_script("chan", "0123");
    EXPECT_TRUE(contains(shell, "'chan'") && contains(shell, "'0123'"));
    EXPECT_FALSE(contains(shell, "@"));
}

TEST(WebAssets, ScriptsUseTheSharedGlobalNames) {
    const auto quoted = [](std::string_view name) { return "\"" + std::string(name) + "\""; };
    const std::string_view bridge = page_bridge_script();
    const std::string_view overlay = privacy_overlay_js();
    for (const auto name :
         {shell_globals::kBridgeObject, shell_globals::kBridgeInvoke, shell_globals::kApiObject,
          shell_globals::kApiCore, shell_globals::kApiInvoke}) {
        EXPECT_TRUE(contains(bridge, quoted(name))) << name;
    }
    for (const auto name :
         {shell_globals::kApiObject, shell_globals::kApiCore, shell_globals::kApiInvoke}) {
        EXPECT_TRUE(contains(overlay, quoted(name))) << name;
    }
}

// The texts stand inside a page's script element: nothing in them may end it.
TEST(WebAssets, PageTextsCannotEndTheirScriptElement) {
    use_catalogue(std::nullopt, "</script><b>&amp;");
    const std::string json = page_texts_json({});
    use_catalogue(std::nullopt, "en");
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    EXPECT_EQ(nlohmann::json::parse(json)["language"], "</script><b>&amp;");
}

// The built-in pages get their texts from the program's catalogue: the English texts they pass
// to tr(), as the build lists them, with the translations of the language in use, written as
// JSON that can stand inside a script element.
TEST(WebAssets, PagesAreServedInTheUsersLanguage) {
    const auto json_of = [](std::string_view page) {
        const std::string_view marker = "})(\"";
        const std::size_t start = page.find(marker);
        const std::size_t end = page.find("\");", start);
        EXPECT_NE(start, std::string_view::npos);
        // The JSON as the page's string literal holds it, without the literal's escapes.
        std::string literal(page.substr(start + marker.size(), end - start - marker.size()));
        std::string json;
        for (std::size_t i = 0; i < literal.size(); ++i) {
            json += literal[i] == '\\' ? literal[++i] : literal[i];
        }
        return nlohmann::json::parse(json);
    };
    const nlohmann::json english{{"language", "en"}, {"texts", nlohmann::json::object()}};
    EXPECT_EQ(json_of(find_asset("/offline.html")->content), english);
    EXPECT_EQ(json_of(page_ended_page()), english);
    EXPECT_EQ(json_of(find_asset("/privacy-overlay.js")->content), english);
    EXPECT_EQ(json_of(injected_overlay_script("https://lab.vantoric.com")), english);

    std::string why;
    auto russian = Catalogue::parse(
        read_file(std::string(VANTORIC_LOCALE_DIR) + "/ru/LC_MESSAGES/vantoric-lab.mo"), why);
    ASSERT_TRUE(russian.has_value()) << why;
    use_catalogue(std::move(russian), "ru");
    const nlohmann::json offline =
        json_of(fill_blanks(offline_html(), {{"texts", page_texts_json(offline_html_texts())}}));
    const nlohmann::json ended = json_of(page_ended_page());
    const nlohmann::json overlay = json_of(injected_overlay_script("https://lab.vantoric.com"));
    use_catalogue(std::nullopt, "en");
    EXPECT_EQ(offline["language"], "ru");
    EXPECT_EQ(offline["texts"]["Try again"], "Повторить");
    EXPECT_EQ(offline["texts"].size(), offline_html_texts().size());
    EXPECT_EQ(ended["texts"]["Reload"], "Перезагрузить");
    EXPECT_EQ(ended["texts"].size(), page_ended_html_texts().size());
    EXPECT_EQ(overlay["language"], "ru");
    EXPECT_EQ(overlay["texts"]["Hidden items: {count}"], "Скрыто элементов: {count}");
    EXPECT_EQ(overlay["texts"]["Settings…"], "Настройки…");
    // The served overlay and the injected one show the same texts.
    const std::span<const std::string_view> served = privacy_overlay_js_texts();
    const std::span<const std::string_view> injected = injected_overlay_template_texts();
    EXPECT_TRUE(std::ranges::equal(served, injected));
    EXPECT_TRUE(std::ranges::find(served, "Settings…") != served.end());

    const std::span<const std::string_view> texts = page_ended_html_texts();
    EXPECT_EQ(std::vector<std::string_view>(texts.begin(), texts.end()),
              (std::vector<std::string_view>{
                  "This page stopped working",
                  "It ended unexpectedly twice within a minute, so it was not loaded again on "
                  "its own.",
                  "Reload"}));
}

TEST(WebAssets, OverlayTextsKeepTheirEncoding) {
    EXPECT_TRUE(contains(privacy_overlay_js(), "\"🔒 \" + tr(\"Hidden items: {count}\""));
    EXPECT_TRUE(contains(privacy_overlay_js(), "tr(\"Settings…\")"));
}

// The dialog names the model and the size that the download brings.
TEST(WebAssets, DialogNamesTheDownloadedModel) {
    const std::string size = std::to_string(model::kModelTotalBytes / 1000000) + " MB";
    EXPECT_TRUE(contains(privacy_overlay_js(), "var MODEL_NAME = \"Qwen 2.5 1.5B Q4\";"));
    EXPECT_TRUE(contains(privacy_overlay_js(), "var MODEL_SIZE = \"" + size + "\";"));
    const std::string url = model::default_settings().download_url;
    EXPECT_TRUE(contains(url, "Qwen2.5-1.5B") && contains(url, "q4")) << url;
}

// The guard acts on the AI origin it is given, written as a string literal whatever it holds.
TEST(WebAssets, GuardCarriesTheAiOrigin) {
    const struct {
        std::string_view origin;
        std::string_view literal;
    } cases[] = {
        {"https://lab.vantoric.com", R"(var AI_ORIGIN = "https://lab.vantoric.com";)"},
        {"https://localhost:28443", R"(var AI_ORIGIN = "https://localhost:28443";)"},
        {"https://a\"b\\c'\n", R"(var AI_ORIGIN = "https://a\"b\\c\'\u000a";)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin));
        const std::string script = privacy_guard_script(c.origin);
        EXPECT_TRUE(contains(script, c.literal));
        EXPECT_FALSE(contains(script, "@aiOrigin@"));
        EXPECT_EQ(script.size() - c.literal.size(),
                  privacy_guard_template().size() -
                      std::string_view(R"(var AI_ORIGIN = "@aiOrigin@";)").size());
    }
}

// The shell's own overlay runs only in documents of the AI origin, written as a string literal.
TEST(WebAssets, InjectedOverlayActsOnlyOnTheAiOrigin) {
    const std::string script = injected_overlay_script("https://a\"b.example");
    EXPECT_TRUE(contains(script, R"(if (window.location.origin === "https://a\"b.example") {)"))
        << script.substr(0, 300);
    // The overlay as served, with the same texts.
    EXPECT_TRUE(contains(script, find_asset("/privacy-overlay.js")->content));
    EXPECT_TRUE(script.ends_with("\n}\n"));
}

}  // namespace
}  // namespace vl::web
