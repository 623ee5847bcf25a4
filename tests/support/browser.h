// A page opened in a real browser: Debian's headless Chromium loads a local HTML file and gives
// back the document as it built it and every message its console received.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelpsift::test {

struct BrowserPage {
  std::string dom;                            // the serialised document after loading
  std::vector<std::string> console_messages;  // one line each, as the browser logged them
};

// The browser's program, or none where it is not installed.
std::optional<std::filesystem::path> find_browser();

// Loads page (a local file) with scripts, network and extensions as a first visit has them;
// none when the browser could not be run.
std::optional<BrowserPage> load_page(const std::filesystem::path& page);

// A screenshot of the page laid out in a window of the given size, as a PNG file.
bool screenshot_page(const std::filesystem::path& page, const std::filesystem::path& png,
                     int width = 1280, int height = 2400);

// Text as the browser serialises a text node: &, < and > escaped, quotes as they are.
std::string dom_text(const std::string& text);

}  // namespace kelpsift::test
